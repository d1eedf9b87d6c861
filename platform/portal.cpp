/*
 * Reaches the desktop portal over D-Bus for its file chooser and wallpaper. Request opens a
 * private connection and subscribes to the Response signal at the request path it predicts, and to
 * the portal's name losing its owner. It then sends the method call: the parent window, the string
 * arguments, and an a{sv} options dictionary that TOptions builds. It pumps the connection until a
 * Response for its handle arrives, the portal leaves, or the bus disconnects. ReadResponse turns
 * the Response into a code and URIs, and TConnection, TMessage and TError free the libdbus objects
 * when they leave scope.
 */
#include "platform/portal.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kest {

namespace {

// The well-known name and object path every call goes to, and the interface whose Response signal
// carries each answer.
constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// How long the portal may take to accept a call (the dialog itself has no time limit).
constexpr int kCallTimeoutMs = 25000;

// Owns a private connection: libdbus wants a private connection closed before its last reference
// is dropped, hence close then unref.
struct TConnection {
  DBusConnection* c = nullptr;
  ~TConnection() {
    if (c) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
};

// Holds one message reference and cannot be copied, so each reference is dropped exactly once.
struct TMessage {
  DBusMessage* m = nullptr;
  explicit TMessage(DBusMessage* msg) : m(msg) {}
  ~TMessage() {
    if (m) dbus_message_unref(m);
  }
  TMessage(const TMessage&) = delete;
  TMessage& operator=(const TMessage&) = delete;
};

// Scopes a DBusError: initialised on construction, freed on leaving scope whether or not a call
// set it.
struct TError {
  DBusError e;
  TError() { dbus_error_init(&e); }
  ~TError() { dbus_error_free(&e); }
  bool Set() const { return dbus_error_is_set(&e); }
};

// An empty address gives a private session-bus connection, already registered with the bus. Any
// other address is opened raw and must say Hello through dbus_bus_register before it has a unique
// name. On failure conn.c may still be set; TConnection's destructor then closes it.
bool Connect(const std::string& address, TConnection& conn) {
  TError err;
  if (address.empty()) {
    conn.c = dbus_bus_get_private(DBUS_BUS_SESSION, &err.e);
  } else {
    conn.c = dbus_connection_open_private(address.c_str(), &err.e);
    if (conn.c && !dbus_bus_register(conn.c, &err.e)) return false;
  }
  // Covers the session-bus path, where a failure leaves conn.c null and sets err.
  if (!conn.c || err.Set()) return false;
  // Without this a lost bus could end the process; here the loss arrives as a Disconnected
  // message, which ends the wait in Request.
  dbus_connection_set_exit_on_disconnect(conn.c, FALSE);
  return true;
}

// Appends "{key: variant}" entries to an a{sv} being built.
class TOptions {
 public:
  // Opens the a{sv} container in parent at once. Entries go in through the methods below, and
  // Close must run before anything else is appended to parent.
  explicit TOptions(DBusMessageIter& parent) : parent_(parent) {
    dbus_message_iter_open_container(&parent_, DBUS_TYPE_ARRAY, "{sv}", &dict_);
  }
  void String(const char* key, const std::string& value) {
    Entry(key, "s", [&](DBusMessageIter& v) {
      const char* s = value.c_str();
      dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &s);
    });
  }
  void Bool(const char* key, bool value) {
    Entry(key, "b", [&](DBusMessageIter& v) {
      dbus_bool_t b = value ? TRUE : FALSE;
      dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &b);
    });
  }
  // A path as the portal takes it: bytes with a terminating zero.
  void Bytes(const char* key, const std::string& value) {
    Entry(key, "ay", [&](DBusMessageIter& v) {
      DBusMessageIter a;
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "y", &a);
      // The copy carries an explicit zero byte, so the array sent is value.size() + 1 bytes long,
      // e.g. "/tmp" goes out as 5 bytes.
      const std::string z = value + '\0';
      const unsigned char* p = reinterpret_cast<const unsigned char*>(z.data());
      // append_fixed_array takes the address of the data pointer, not the pointer itself.
      dbus_message_iter_append_fixed_array(&a, DBUS_TYPE_BYTE, &p, int(z.size()));
      dbus_message_iter_close_container(&v, &a);
    });
  }
  // a(sa(us)): each filter's name and its glob patterns (kind 0).
  void Filters(const char* key, const std::vector<TFileFilter>& filters) {
    Entry(key, "a(sa(us))", [&](DBusMessageIter& v) {
      DBusMessageIter list;
      // Containers nest list → struct → pattern array → pattern struct, and each is closed in
      // reverse order of opening before its parent can continue.
      dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
      for (const TFileFilter& f : filters) {
        DBusMessageIter one, pats;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &one);
        const char* name = f.name.c_str();
        dbus_message_iter_append_basic(&one, DBUS_TYPE_STRING, &name);
        dbus_message_iter_open_container(&one, DBUS_TYPE_ARRAY, "(us)", &pats);
        for (const std::string& p : f.patterns) {
          DBusMessageIter pat;
          dbus_message_iter_open_container(&pats, DBUS_TYPE_STRUCT, nullptr, &pat);
          dbus_uint32_t kind = 0;
          const char* s = p.c_str();
          dbus_message_iter_append_basic(&pat, DBUS_TYPE_UINT32, &kind);
          dbus_message_iter_append_basic(&pat, DBUS_TYPE_STRING, &s);
          dbus_message_iter_close_container(&pats, &pat);
        }
        dbus_message_iter_close_container(&one, &pats);
        dbus_message_iter_close_container(&list, &one);
      }
      dbus_message_iter_close_container(&v, &list);
    });
  }
  // Must come after the last entry, or the message is left with an open container.
  void Close() { dbus_message_iter_close_container(&parent_, &dict_); }

 private:
  // Writes one dict entry: the key, then a variant of signature sig whose contents put appends.
  // sig must match what put writes.
  void Entry(const char* key, const char* sig, const std::function<void(DBusMessageIter&)>& put) {
    DBusMessageIter e, v;
    dbus_message_iter_open_container(&dict_, DBUS_TYPE_DICT_ENTRY, nullptr, &e);
    dbus_message_iter_append_basic(&e, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&e, DBUS_TYPE_VARIANT, sig, &v);
    put(v);
    dbus_message_iter_close_container(&e, &v);
    dbus_message_iter_close_container(&dict_, &e);
  }
  DBusMessageIter& parent_;
  DBusMessageIter dict_;
};

// Reads the Response signal's (u code, a{sv} results): the code and the "uris" entry.
TPortalResponse ReadResponse(DBusMessage* m) {
  TPortalResponse r;
  DBusMessageIter it;
  // A missing or mistyped first argument leaves the default code 2 and no URIs.
  if (!dbus_message_iter_init(m, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return r;
  dbus_uint32_t code = 2;
  dbus_message_iter_get_basic(&it, &code);
  r.code = code;
  if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) return r;
  DBusMessageIter dict;
  dbus_message_iter_recurse(&it, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter e, v;
    dbus_message_iter_recurse(&dict, &e);
    if (dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&e, &key);
    if (!key || std::string(key) != "uris" || !dbus_message_iter_next(&e) ||
        dbus_message_iter_get_arg_type(&e) != DBUS_TYPE_VARIANT)
      continue;
    dbus_message_iter_recurse(&e, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY) continue;
    DBusMessageIter a;
    dbus_message_iter_recurse(&v, &a);
    for (; dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRING; dbus_message_iter_next(&a)) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&a, &s);
      if (s) r.uris.emplace_back(s);
    }
  }
  return r;
}

// Turns a unique bus name into the form a request path takes: ":1.42" becomes "1_42". A null name
// gives "".
std::string SenderPart(const char* unique) {
  std::string s = unique ? unique : "";
  if (!s.empty() && s[0] == ':') s.erase(0, 1);
  for (char& ch : s)
    if (ch == '.') ch = '_';
  return s;
}

// One portal request: the call (the parent window "", the method's own string arguments,
// then its options with the handle token), then the wait for the Response of the request
// object.
std::optional<TPortalResponse> Request(const std::string& address, const char* interface, const char* method,
                                       const std::vector<std::string>& strings,
                                       const std::function<void(TOptions&)>& fillOptions) {
  // Each request uses its own connection, which closes when it returns.
  TConnection conn;
  if (!Connect(address, conn)) return std::nullopt;
  // Atomic, so requests from several threads in one process still get distinct tokens. The pid
  // keeps tokens apart between processes.
  static std::atomic<uint32_t> counter{0};
  const std::string token = "kest" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  // The request object's path is predicted from the sender and token before the call. Subscribing
  // to it now means a Response sent before the call's reply is not missed.
  std::string handle = std::string(kObject) + "/request/" + SenderPart(dbus_bus_get_unique_name(conn.c)) + "/" + token;
  auto watch = [&](const std::string& path) {
    const std::string rule =
        "type='signal',interface='" + std::string(kRequest) + "',member='Response',path='" + path + "'";
    dbus_bus_add_match(conn.c, rule.c_str(), nullptr);
  };
  watch(handle);
  // The portal going away ends the wait.
  dbus_bus_add_match(conn.c,
                     "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                     "member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'",
                     nullptr);

  // Argument order is the parent window, then strings in the order given, then the options, as the
  // portal method expects.
  TMessage call(dbus_message_new_method_call(kService, kObject, interface, method));
  if (!call.m) return std::nullopt;
  DBusMessageIter args;
  dbus_message_iter_init_append(call.m, &args);
  const char* parent = "";
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  for (const std::string& a : strings) {
    const char* s = a.c_str();
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &s);
  }
  TOptions options(args);
  options.String("handle_token", token);
  fillOptions(options);
  options.Close();

  TError err;
  TMessage reply(dbus_connection_send_with_reply_and_block(conn.c, call.m, kCallTimeoutMs, &err.e));
  // No reply within kCallTimeoutMs also lands here.
  if (!reply.m || err.Set()) return std::nullopt;  // no portal, or not this interface
  const char* path = nullptr;
  // The reply names the actual request object. When it differs from the prediction, that path is
  // watched too, and only it is matched from now on.
  if (dbus_message_get_args(reply.m, &err.e, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID) && path &&
      handle != path) {
    // An older portal names the request object itself.
    handle = path;
    watch(handle);
  }
  // Modal: wait for the answer as long as the user takes, while the bus is there. The
  // answer may already be queued (it can come before the call's reply), so the queue is
  // emptied before each wait.
  for (;;) {
    // The match rules put the signals in this queue. Each popped message is unreferenced by
    // TMessage when its iteration ends.
    while (DBusMessage* raw = dbus_connection_pop_message(conn.c)) {
      TMessage m(raw);
      if (dbus_message_is_signal(m.m, kRequest, "Response") && dbus_message_has_path(m.m, handle.c_str()))
        return ReadResponse(m.m);
      // The match rule's arg0 restricts these to the portal's own name. An empty new owner means
      // the portal left, which ends the wait with the default code 2.
      if (dbus_message_is_signal(m.m, "org.freedesktop.DBus", "NameOwnerChanged")) {
        const char *name = nullptr, *from = nullptr, *to = nullptr;
        TError e2;
        if (dbus_message_get_args(m.m, &e2.e, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &from, DBUS_TYPE_STRING, &to,
                                  DBUS_TYPE_INVALID) &&
            to && !*to)
          return TPortalResponse{};  // the portal ended without answering
      }
      if (dbus_message_is_signal(m.m, DBUS_INTERFACE_LOCAL, "Disconnected")) return TPortalResponse{};
    }
    // Blocks with no timeout until the connection can read or write; false means it has closed.
    if (!dbus_connection_read_write(conn.c, -1)) return TPortalResponse{};
  }
}

}  // namespace

// Open and folder requests both use OpenFile, folders with "directory" set; filters are not sent
// for folders. The title is the one string argument, and a starting folder goes as a zero-ended
// byte array.
std::optional<TPortalResponse> TDesktopPortal::Choose(const TFileDialogRequest& request) {
  const bool save = request.kind == TFileDialogKind::Save;
  return Request(address_, "org.freedesktop.portal.FileChooser", save ? "SaveFile" : "OpenFile", {request.title},
                 [&](TOptions& o) {
                   o.Bool("modal", true);
                   if (request.kind == TFileDialogKind::Folder) o.Bool("directory", true);
                   if (!request.filters.empty() && request.kind != TFileDialogKind::Folder)
                     o.Filters("filters", request.filters);
                   if (!request.folder.empty()) o.Bytes("current_folder", request.folder);
                 });
}

// The file is passed as a URI built from the native path; the preview is turned off and only the
// background is set.
std::optional<TPortalResponse> TDesktopPortal::SetWallpaper(const std::string& nativePath) {
  return Request(address_, "org.freedesktop.portal.Wallpaper", "SetWallpaperURI", {FileUri(nativePath)},
                 [](TOptions& o) {
                   o.Bool("show-preview", false);
                   o.String("set-on", "background");
                 });
}

}  // namespace kest
