// The desktop's choosers and wallpaper: filters, file URIs, the chooser programs' command
// lines and answers, the headless script's answers, and the desktop portal spoken to over a
// bus of the test's own, where the test plays the portal.
#include "platform/desktop.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/headless/headless_host.h"
#include "platform/message_box.h"
#include "platform/portal.h"

using namespace kest;
namespace fs = std::filesystem;

// Descriptions and pattern lists alternate between "|" separators, and a pattern list splits on
// ";" into separate patterns.
TEST(Desktop, FiltersInTheFormTitlesWrite) {
  EXPECT_EQ(ParseFileFilter("Text|*.txt;*.doc|All|*.*"),
            (std::vector<TFileFilter>{{"Text", {"*.txt", "*.doc"}}, {"All", {"*.*"}}}));
  // Blanks around each pattern are trimmed, and the description comes back as different bytes from
  // those passed in, as the expected value shows.
  EXPECT_EQ(ParseFileFilter("\x89\xE6\x91\x9C|*.zar; *.png |Lonely"),  // 画像; a description without patterns goes
            (std::vector<TFileFilter>{{"\xE7\x94\xBB\xE5\x83\x8F", {"*.zar", "*.png"}}}));
  // "|" as the second byte of a double-byte character does not split (ポ is 0x83 0x7C).
  EXPECT_EQ(ParseFileFilter("\x83\x7C|*.a"), (std::vector<TFileFilter>{{"\xE3\x83\x9D", {"*.a"}}}));
  EXPECT_TRUE(ParseFileFilter("").empty());
  // A description whose pattern list is empty yields no filter at all.
  EXPECT_TRUE(ParseFileFilter("Text|").empty());
}

TEST(Desktop, FileUris) {
  // Spaces and the non-ASCII bytes are percent-escaped in uppercase hex, while slashes stay
  // literal.
  EXPECT_EQ(FileUri("/home/a b/\xE7\x94\xBB.bmp"), "file:///home/a%20b/%E7%94%BB.bmp");
  EXPECT_EQ(PathOfFileUri("file:///home/a%20b/%E7%94%BB.bmp"), "/home/a b/\xE7\x94\xBB.bmp");
  // An empty host and "localhost" both name this machine, so the path after the host is returned.
  EXPECT_EQ(PathOfFileUri("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(PathOfFileUri("file://other/tmp/x"), std::nullopt);  // another machine's
  EXPECT_EQ(PathOfFileUri("https://a/b"), std::nullopt);
  // A "%" escape cut short is refused rather than passed through.
  EXPECT_EQ(PathOfFileUri("file:///a%2"), std::nullopt);
  // An escape that decodes to a NUL byte is refused, since a NUL cannot sit inside a C-string
  // path.
  EXPECT_EQ(PathOfFileUri("file:///a%00b"), std::nullopt);
}

TEST(Desktop, ChooserProgramsCommandLines) {
  TFileDialogRequest open;
  open.filters = {{"Text", {"*.txt", "*.doc"}}};
  open.folder = "/home/u/Desktop";
  // For zenity the folder goes into --filename with a trailing slash, and each filter becomes
  // "description | patterns" with the patterns separated by spaces.
  EXPECT_EQ(TCommandFileDialogs::Arguments("zenity", open),
            (std::vector<std::string>{"zenity", "--file-selection", "--filename=/home/u/Desktop/",
                                      "--file-filter=Text | *.txt *.doc"}));
  TFileDialogRequest save = open;
  save.kind = TFileDialogKind::Save;
  // kdialog takes the folder as a bare positional argument without the slash, and the filter in
  // the "description (patterns)" form.
  EXPECT_EQ(TCommandFileDialogs::Arguments("kdialog", save),
            (std::vector<std::string>{"kdialog", "--getsavefilename", "/home/u/Desktop", "Text (*.txt *.doc)"}));
  TFileDialogRequest folder;
  folder.kind = TFileDialogKind::Folder;
  folder.title = "Pick";
  // A full path to zenity still gets zenity's arguments; with no folder set no --filename is
  // passed, and the title gets its own flag.
  EXPECT_EQ(TCommandFileDialogs::Arguments("/usr/bin/zenity", folder),
            (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--directory", "--title=Pick"}));
}

// A chooser program of the test's own: it answers what its script says.
TEST(Desktop, ChooserProgramsAnswers) {
  // mkdtemp rewrites the X's in the buffer itself, so it must be a writable array, not a string
  // literal.
  char tmpl[] = "/tmp/kestchooser-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // Every call rewrites the same script under the name zenity, so each chooser below runs the body
  // just written.
  auto program = [&](const std::string& body) {
    const std::string p = dir + "/zenity";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before chmod makes it executable.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), 0755);
    return p;
  };
  TFileDialogRequest r;
  // The single printed line is taken whole, spaces kept and its newline dropped.
  EXPECT_EQ(TCommandFileDialogs(program("echo '/home/u/a b.txt'")).Choose(r), "/home/u/a b.txt");
  EXPECT_EQ(TCommandFileDialogs(program("exit 1")).Choose(r), std::nullopt);  // cancelled
  EXPECT_EQ(TCommandFileDialogs(program("echo /a; echo /b")).Choose(r), std::nullopt);  // two files
  // An answer that is not an absolute path counts as no choice.
  EXPECT_EQ(TCommandFileDialogs(program("echo relative")).Choose(r), std::nullopt);
  EXPECT_EQ(TCommandFileDialogs(dir + "/missing").Choose(r), std::nullopt);
  std::string out;
  // The returned status is the program's exit code, and the last argument caps how many bytes of
  // output are kept.
  EXPECT_EQ(RunAndCapture({"sh", "-c", "printf abcdef; exit 3"}, out, 4), 3);
  EXPECT_EQ(out, "abcd");  // the rest was read and dropped
  EXPECT_TRUE(ProgramInPath("sh"));
  EXPECT_FALSE(ProgramInPath("kest-no-such-program"));
  fs::remove_all(dir);
}

TEST(Desktop, HeadlessChoosersFollowTheScript) {
  FILE* log = std::tmpfile();
  THeadlessOptions o;
  std::string error;
  // Script lines may come out of step order: step 1 cancels a chooser, step 2 answers one with a
  // path holding a space, step 3 answers a message box.
  ASSERT_TRUE(ParseInputScript("2 file /home/u/save 1.dat\n1 nofile\n3 answer YESTOALL\n", o.script, &error)) << error;
  o.machineServices = false;
  o.log = log;
  auto host = MakeHeadlessHost(std::move(o));
  ASSERT_TRUE(host->fileDialogs);
  EXPECT_FALSE(host->wallpaper);  // a headless run never touches the desktop
  TFileDialogRequest r;
  EXPECT_EQ(host->fileDialogs->Choose(r), std::nullopt);  // step 0: nothing scripted yet
  // Each 15 ms of virtual time is one frame step, so this reaches step 1.
  host->clock->WaitMs(15);
  EXPECT_EQ(host->fileDialogs->Choose(r), std::nullopt);  // step 1: nofile
  // Thirty milliseconds skip step 2, yet the path scripted for step 2 is still handed out at step
  // 3, as the log below records.
  host->clock->WaitMs(30);
  r.kind = TFileDialogKind::Save;
  EXPECT_EQ(host->fileDialogs->Choose(r), "/home/u/save 1.dat");
  EXPECT_EQ(host->messageBoxes->Show("c", "t", TMsgButtons::YesNoCancelAll, TMsgIcon::Question), IDYESTOALL);
  std::rewind(log);
  std::string logged;
  for (int ch; (ch = std::fgetc(log)) != EOF;) logged += char(ch);
  std::fclose(log);
  // The log names the chooser's kind, the step, and whether a cancel came from the script or from
  // there being no answer.
  EXPECT_NE(logged.find("open-file chooser at step 0 -> cancelled (no answer)"), std::string::npos) << logged;
  EXPECT_NE(logged.find("open-file chooser at step 1 -> cancelled (scripted)"), std::string::npos) << logged;
  EXPECT_NE(logged.find("save-file chooser at step 3 -> /home/u/save 1.dat"), std::string::npos) << logged;
}

namespace {

// A bus daemon of the test's own and a portal on it that answers every request with the
// next scripted response, after recording what it was asked.
class TestBus {
 public:
  // Any failure to start leaves Address() empty, which the portal test takes as a reason to skip.
  TestBus() {
    // A bus of its own that starts no services of the machine.
    char tmpl[] = "/tmp/kestbus-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string config = dir_ + "/bus.conf";
    // The bus listens on a socket in the fresh folder, and its policy lets any client send
    // anywhere, eavesdrop and own any name, so the fake portal can claim the portal's name.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string configArg = "--config-file=" + config;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    // In the child, stdout becomes the pipe's write end so --print-address=1 writes the address
    // into it; if exec fails, _exit(127) closes the pipe and the parent reads nothing.
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    // The parent closes its copy of the write end, else read would never see end of file once the
    // child is gone.
    close(out[1]);
    char buf[512];
    ssize_t n = 0;
    // Reads one byte at a time up to the newline that ends the address, end of file, or a full
    // buffer less one byte; the newline is not counted.
    while (n < ssize_t(sizeof buf) - 1) {
      const ssize_t k = read(out[0], buf + n, 1);
      if (k <= 0 || buf[n] == '\n') break;
      n += k;
    }
    close(out[0]);
    address_.assign(buf, size_t(std::max<ssize_t>(n, 0)));
  }
  // Terminates and reaps the daemon, then deletes its socket folder; pid_ stays -1 when no child
  // was started.
  ~TestBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

// What the fake portal saw in one request: the first string argument, the later string argument,
// and the options dictionary's keys in order.
struct TPortalCall {
  std::string interface, method, parentWindow, argument;
  std::vector<std::string> optionKeys;
};

class FakePortal {
 public:
  // Connects privately, registers with the bus and asks for the portal's name without queueing;
  // the serving thread starts only if connecting and registering succeeded.
  FakePortal(const std::string& address, std::vector<std::pair<uint32_t, std::vector<std::string>>> answers)
      : answers_(std::move(answers)) {
    DBusError err;
    dbus_error_init(&err);
    conn_ = dbus_connection_open_private(address.c_str(), &err);
    if (!conn_ || !dbus_bus_register(conn_, &err)) return;
    dbus_bus_request_name(conn_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
    dbus_error_free(&err);
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ ends Serve within one 50 ms poll, and the thread is joined before the connection
  // it uses is closed and released.
  ~FakePortal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  std::vector<TPortalCall> calls;

 private:
  void Serve() {
    // Runs until stop_ is set or the connection is lost, waiting at most 50 ms each round so the
    // stop flag is seen promptly.
    while (!stop_ && dbus_connection_read_write(conn_, 50)) {
      while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
        // Only method calls on the portal's object path are recorded and answered; any other
        // message is popped and dropped.
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL &&
            std::string(dbus_message_get_path(m)) == "/org/freedesktop/portal/desktop")
          Answer(m);
        dbus_message_unref(m);
      }
    }
  }
  void Answer(DBusMessage* m) {
    TPortalCall call;
    call.interface = dbus_message_get_interface(m);
    call.method = dbus_message_get_member(m);
    std::string token;
    DBusMessageIter it;
    dbus_message_iter_init(m, &it);
    // Index 0 is the parent-window string; any later string overwrites argument, and an array is
    // read as the a{sv} options dictionary.
    for (int i = 0; dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INVALID; dbus_message_iter_next(&it), ++i) {
      if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
        const char* s = nullptr;
        dbus_message_iter_get_basic(&it, &s);
        (i == 0 ? call.parentWindow : call.argument) = s;
      } else if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
        DBusMessageIter dict;
        dbus_message_iter_recurse(&it, &dict);
        for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
          DBusMessageIter e, v;
          dbus_message_iter_recurse(&dict, &e);
          const char* key = nullptr;
          dbus_message_iter_get_basic(&e, &key);
          call.optionKeys.push_back(key);
          dbus_message_iter_next(&e);
          dbus_message_iter_recurse(&e, &v);
          if (std::string(key) == "handle_token") {
            const char* t = nullptr;
            dbus_message_iter_get_basic(&v, &t);
            token = t;
          }
        }
      }
    }
    calls.push_back(call);
    // The sender's unique name, e.g. ":1.7", loses its colon and has dots turned into underscores,
    // giving "1_7" in the request path.
    std::string sender = dbus_message_get_sender(m) + 1;
    for (char& ch : sender)
      if (ch == '.') ch = '_';
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    // The method's reply carries the request handle; the result follows separately as a Response
    // signal on that path.
    DBusMessage* reply = dbus_message_new_method_return(m);
    const char* h = handle.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
    dbus_connection_send(conn_, reply, nullptr);
    dbus_message_unref(reply);
    // Answers are used in order; once the list runs out each request gets code 2 with no URIs.
    const auto answer = next_ < answers_.size() ? answers_[next_++] : std::make_pair(2u, std::vector<std::string>{});
    DBusMessage* sig = dbus_message_new_signal(h, "org.freedesktop.portal.Request", "Response");
    dbus_message_set_destination(sig, dbus_message_get_sender(m));
    DBusMessageIter a, dict, e, v, uris;
    dbus_message_iter_init_append(sig, &a);
    dbus_uint32_t code = answer.first;
    dbus_message_iter_append_basic(&a, DBUS_TYPE_UINT32, &code);
    // The results dictionary holds one entry, "uris", an array of strings that may be empty.
    dbus_message_iter_open_container(&a, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    const char* key = "uris";
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, "as", &v);
    dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &uris);
    for (const std::string& u : answer.second) {
      const char* s = u.c_str();
      dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &s);
    }
    dbus_message_iter_close_container(&v, &uris);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(&dict, &e);
    dbus_message_iter_close_container(&a, &dict);
    dbus_connection_send(conn_, sig, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(sig);
  }

  DBusConnection* conn_ = nullptr;
  std::vector<std::pair<uint32_t, std::vector<std::string>>> answers_;
  size_t next_ = 0;
  // Written by the destructor on the test's thread and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(DesktopPortal, ChoosesAndSetsTheWallpaperOverTheBus) {
  TestBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon to run a bus on";
  // Without a portal on the bus: nothing, so the caller tries the next way.
  EXPECT_EQ(TDesktopPortal(bus.Address()).Choose({}), std::nullopt);
  std::vector<TPortalCall> calls;
  {
    // One scripted answer per request below, in order: an opened file, a user cancel, a chosen
    // folder, and a plain success for the wallpaper.
    FakePortal portal(bus.Address(), {{0, {"file:///home/u/a%20b.txt"}}, {1, {}}, {0, {"file:///home/u/dir"}}, {0, {}}});
    TDesktopPortal p(bus.Address());
    TFileDialogRequest open;
    open.title = "Open";
    open.filters = {{"Text", {"*.txt"}}};
    open.folder = "/home/u";
    auto r = p.Choose(open);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 0u);
    EXPECT_EQ(r->uris, std::vector<std::string>{"file:///home/u/a%20b.txt"});
    TFileDialogRequest save;
    save.kind = TFileDialogKind::Save;
    EXPECT_EQ(p.Choose(save)->code, 1u);  // cancelled by the user
    TFileDialogRequest folder;
    folder.kind = TFileDialogKind::Folder;
    EXPECT_EQ(p.Choose(folder)->uris, std::vector<std::string>{"file:///home/u/dir"});
    // The path goes out as a file URI with its space escaped, as calls[3] shows.
    auto w = p.SetWallpaper("/home/u/kest wall.bmp");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->code, 0u);
    // Copied out while the portal still exists; leaving the block stops its thread and closes its
    // connection.
    calls = portal.calls;
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].interface, "org.freedesktop.portal.FileChooser");
  EXPECT_EQ(calls[0].method, "OpenFile");
  EXPECT_EQ(calls[0].argument, "Open");
  // The title travels as the second string argument; handle_token and modal come first, then
  // filters and current_folder because both were set.
  EXPECT_EQ(calls[0].optionKeys, (std::vector<std::string>{"handle_token", "modal", "filters", "current_folder"}));
  EXPECT_EQ(calls[1].method, "SaveFile");
  // A folder request carries a "directory" option and, with no folder or filters set, neither of
  // those keys.
  EXPECT_EQ(calls[2].optionKeys, (std::vector<std::string>{"handle_token", "modal", "directory"}));
  EXPECT_EQ(calls[3].interface, "org.freedesktop.portal.Wallpaper");
  EXPECT_EQ(calls[3].method, "SetWallpaperURI");
  EXPECT_EQ(calls[3].argument, "file:///home/u/kest%20wall.bmp");
}
