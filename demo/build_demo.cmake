# Builds the demo title (see CMakeLists.txt beside this file):
#   cmake -DKESTTOOL=... -DKESTPLAY=... -DMAKE_ART=... -DMAKE_MUSIC=... -DMAKE_MIDI=... -DDEMO=demo -DWORK=dir
#         -DOUT=kestdemo -P build_demo.cmake
# Sanitizer builds: the system libraries' own process-lifetime caches are not leaks.
set(ENV{LSAN_OPTIONS} "suppressions=${DEMO}/../tests/lsan.supp")
set(ENV{SDL_VIDEODRIVER} "dummy")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/art ${WORK}/src)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "demo: ${line} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

# Reads a list file: one item a line, "#" comments; answers the lines as lists of words.
function(read_list path var)
  file(STRINGS ${path} lines ENCODING UTF-8)
  set(result)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" "|" line "${line}")
    list(APPEND result "${line}")
  endforeach()
  set(${var} "${result}" PARENT_SCOPE)
endfunction()

run(${MAKE_ART} ${WORK}/art)
file(COPY ${DEMO}/title/ DESTINATION ${WORK}/src)
# The music and the button sound go into the title as they come.
run(${MAKE_MUSIC} ${WORK}/src)
run(${MAKE_MIDI} ${WORK}/src)
# The movie too.
run(${MAKE_MOVIE} ${WORK}/src)

# Pictures: OUT.zar IN.png [options]; the files after --frame and --layer are pictures too.
read_list(${DEMO}/pictures.txt pictures)
foreach(item IN LISTS pictures)
  string(REPLACE "|" ";" w "${item}")
  list(POP_FRONT w out in)
  set(args)
  set(file_next OFF)
  foreach(a IN LISTS w)
    if(file_next)
      list(APPEND args ${WORK}/art/${a})
      set(file_next OFF)
    else()
      list(APPEND args ${a})
      if(a STREQUAL "--frame" OR a STREQUAL "--layer")
        set(file_next ON)
      endif()
    endif()
  endforeach()
  run(${KESTTOOL} zar frompng ${WORK}/art/${in} ${WORK}/src/${out} ${args})
endforeach()

# Captions: OUT.zar IN.txt [text render options], typeset with their own coverage.
read_list(${DEMO}/captions.txt captions)
foreach(item IN LISTS captions)
  string(REPLACE "|" ";" w "${item}")
  list(POP_FRONT w out in)
  run(${KESTTOOL} text render ${DEMO}/captions/${in} ${WORK}/art/${out}.png --transparent ${w})
  run(${KESTTOOL} zar frompng ${WORK}/art/${out}.png ${WORK}/src/${out})
endforeach()

# Motion files: OUT.kmt IN.txt, assembled from their text form.
read_list(${DEMO}/motions.txt motions)
foreach(item IN LISTS motions)
  string(REPLACE "|" ";" w "${item}")
  list(POP_FRONT w out in)
  run(${KESTTOOL} kmt asm ${DEMO}/motions/${in} ${WORK}/src/${out})
endforeach()

# Preview-menu files: OUT.pmn IN.txt, assembled from their text form.
read_list(${DEMO}/menus.txt menus)
foreach(item IN LISTS menus)
  string(REPLACE "|" ";" w "${item}")
  list(POP_FRONT w out in)
  run(${KESTTOOL} prevmenu asm ${DEMO}/menus/${in} ${WORK}/src/${out})
endforeach()

run(${KESTTOOL} title build ${WORK}/src ${WORK}/out --exe --player ${KESTPLAY})
get_filename_component(player_name ${KESTPLAY} NAME)
file(COPY_FILE ${WORK}/out/${player_name} ${OUT})
file(CHMOD ${OUT} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
