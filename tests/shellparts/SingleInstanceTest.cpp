// The single-instance channel: which messages count as open commands, a
// second start's path reaching the running program, bad messages and
// strangers being turned away.
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

#include "tests/support/TempTree.h"

namespace {

// A private directory (0700, ours) for one test's socket.
class CSocketDir {
 public:
  CSocketDir() : m_dir(m_tree.Dir("sock")) { ::chmod(m_dir.c_str(), 0700); }
  QString Name(const char* file = "velkin.socket") const {
    return QString::fromStdString(m_dir) + u'/' + QLatin1String(file);
  }
  const std::string& Dir() const { return m_dir; }
  const CTempTree& Tree() const { return m_tree; }

 private:
  CTempTree m_tree;
  std::string m_dir;
};

// Runs work on another thread (the client side blocks) while this thread
// serves events, until it finishes or timeoutMs pass.
template <typename F>
auto RunBeside(F work, int timeoutMs = 5000) {
  auto future = std::async(std::launch::async, work);
  QElapsedTimer timer;
  timer.start();
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && timer.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return future.get();
}

// Sends raw bytes as a client would and returns what the server answered
// before it closed the connection.
QByteArray SendRaw(const QString& name, const QByteArray& bytes) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(1000)) return "no connection";
  if (!bytes.isEmpty()) {
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
  }
  QByteArray reply;
  while (socket.waitForReadyRead(4000)) reply += socket.readAll();
  if (socket.isReadable()) reply += socket.readAll();
  return reply;
}

void ServeFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(SingleInstance, ParseOpenCommand) {
  struct Case {
    const char* name;
    QByteArray message;
    std::optional<QString> path;
  };
  const QByteArray tooLong = "[open(\"/" + QByteArray(CSingleInstance::kMaxMessageBytes, 'a') + "\")]";
  const QByteArray longest =
      "[open(\"/" + QByteArray(CSingleInstance::kMaxMessageBytes - 11, 'a') + "\")]";
  const Case cases[] = {
      {"plain path", "[open(\"/home/u/app.exe\")]", QStringLiteral("/home/u/app.exe")},
      {"relative path with blanks", "[open(\"dir/My App.EXE\")]", QStringLiteral("dir/My App.EXE")},
      {"UTF-8 path", "[open(\"/tmp/\xc3\xa9t\xc3\xa9.dll\")]", QString::fromUtf8("/tmp/\xc3\xa9t\xc3\xa9.dll")},
      {"longest accepted", longest, QString::fromLatin1(longest.mid(7, longest.size() - 10))},
      {"missing closing quote", "[open(\"/a.exe)]", std::nullopt},
      {"missing opening quote", "[open(/a.exe\")]", std::nullopt},
      {"extra text after", "[open(\"/a.exe\")]x", std::nullopt},
      {"text before", " [open(\"/a.exe\")]", std::nullopt},
      {"embedded quote", "[open(\"/a\"b.exe\")]", std::nullopt},
      {"two commands", "[open(\"/a\")][open(\"/b\")]", std::nullopt},
      {"empty path", "[open(\"\")]", std::nullopt},
      {"other command", "[print(\"/a.exe\")]", std::nullopt},
      {"wrong case", "[OPEN(\"/a.exe\")]", std::nullopt},
      {"embedded NUL", QByteArray("[open(\"/a\0b\")]", 14), std::nullopt},
      {"embedded newline", "[open(\"/a\nb\")]", std::nullopt},
      {"too long", tooLong, std::nullopt},
      {"not UTF-8", "[open(\"/a\xff\xfe.exe\")]", std::nullopt},
      {"truncated UTF-8", "[open(\"/a\xc3\")]", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CSingleInstance::ParseOpenCommand(c.message), c.path);
  }
}

TEST(SingleInstance, MakeOpenCommandRoundTrips) {
  for (const QString& path : {QStringLiteral("/x/y.exe"), QString::fromUtf8("r\xc3\xa9l/\xe2\x82\xac.DLL")}) {
    const QByteArray command = CSingleInstance::MakeOpenCommand(path);
    EXPECT_TRUE(command.startsWith("[open(\""));
    EXPECT_EQ(CSingleInstance::ParseOpenCommand(command), path);
  }
}

TEST(SingleInstance, ForwardedPathReachesTheRunningInstance) {
  CSocketDir dir;
  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  QSignalSpy spy(&running, &CSingleInstance::OpenRequested);

  const QString path = QString::fromUtf8("/srv/\xc3\xa9 x/App.EXE");
  EXPECT_TRUE(RunBeside([&] { return CSingleInstance::ForwardToRunning(path, dir.Name()); }));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), path);

  // The server keeps serving: a second start later is heard too.
  EXPECT_TRUE(RunBeside([&] { return CSingleInstance::ForwardToRunning(QStringLiteral("b.dll"), dir.Name()); }));
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("b.dll"));
}

TEST(SingleInstance, ForwardFailsWhenNothingCanTakeIt) {
  CSocketDir dir;
  // Nobody listening.
  EXPECT_FALSE(CSingleInstance::ForwardToRunning(QStringLiteral("/a.exe"), dir.Name(), 200));

  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  QSignalSpy spy(&running, &CSingleInstance::OpenRequested);
  // A path that cannot be written as an open command is not sent at all.
  for (const QString& path : {QString(), QStringLiteral("/a\"b.exe"), QStringLiteral("/a\nb.exe")}) {
    EXPECT_FALSE(RunBeside([&] { return CSingleInstance::ForwardToRunning(path, dir.Name(), 200); }));
  }
  ServeFor(50);
  EXPECT_EQ(spy.count(), 0);
}

TEST(SingleInstance, MalformedMessagesAreIgnored) {
  CSocketDir dir;
  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  QSignalSpy spy(&running, &CSingleInstance::OpenRequested);

  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"extra text", "[open(\"/a.exe\")]junk\n"},
      {"not an open command", "hello\n"},
      {"embedded quote", "[open(\"/a\"b\")]\n"},
      {"not UTF-8", "[open(\"/\xff\")]\n"},
      {"overlong, no line end", QByteArray(CSingleInstance::kMaxMessageBytes + 100, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunBeside([&] { return SendRaw(dir.Name(), c.bytes); }), QByteArray());
  }
  ServeFor(50);
  EXPECT_EQ(spy.count(), 0);

  // After all that, a proper command is still taken.
  EXPECT_EQ(RunBeside([&] { return SendRaw(dir.Name(), "[open(\"/ok.exe\")]\n"); }), QByteArray("ok\n"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("/ok.exe"));
}

TEST(SingleInstance, SilentClientIsDropped) {
  CSocketDir dir;
  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  QElapsedTimer timer;
  timer.start();
  // SendRaw waits up to 4 s per read; the server must close first.
  EXPECT_EQ(RunBeside([&] { return SendRaw(dir.Name(), QByteArray()); }, 8000), QByteArray());
  EXPECT_LT(timer.elapsed(), 3900);
}

TEST(SingleInstance, ListenRefusesASecondServerAndReplacesAStaleSocket) {
  CSocketDir dir;
  {
    CSingleInstance first(dir.Name());
    ASSERT_TRUE(first.Listen());
    CSingleInstance second(dir.Name());
    EXPECT_FALSE(second.Listen());
    EXPECT_TRUE(first.IsListening());
  }
  // A socket file nobody listens on, as a crashed program leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(dir.Name());
  std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(dir.Name()));

  CSingleInstance restarted(dir.Name());
  EXPECT_TRUE(restarted.Listen());
  QSignalSpy spy(&restarted, &CSingleInstance::OpenRequested);
  EXPECT_TRUE(RunBeside([&] { return CSingleInstance::ForwardToRunning(QStringLiteral("/c.exe"), dir.Name()); }));
  EXPECT_EQ(spy.count(), 1);
}

TEST(SingleInstance, SocketDirectoryMustBePrivate) {
  CSocketDir dir;
  const CTempTree& tree = dir.Tree();
  struct Case {
    const char* name;
    std::string socketDir;
    bool allowed;
  };
  const std::string open = tree.Dir("open");
  ::chmod(open.c_str(), 0755);
  const std::string groupWritable = tree.Dir("group");
  ::chmod(groupWritable.c_str(), 0770);
  const std::string link = tree.Link("link", dir.Dir());
  std::vector<Case> cases = {
      {"private", dir.Dir(), true},
      {"readable by others", open, false},
      {"writable by the group", groupWritable, false},
      {"a link to a private directory", link, false},
      {"not created yet, parent exists", tree.Path("fresh"), true},
  };
  if (::geteuid() == 0) {
    const std::string foreign = tree.Dir("foreign");
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"owned by another user", foreign, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromStdString(c.socketDir) + QStringLiteral("/s");
    CSingleInstance server(name);
    EXPECT_EQ(server.Listen(), c.allowed);
    if (c.allowed) {
      struct stat st {};
      ASSERT_EQ(::lstat(c.socketDir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      // A client does not talk to a socket there either.
      EXPECT_FALSE(CSingleInstance::ForwardToRunning(QStringLiteral("/a.exe"), name, 200));
    }
  }
}

TEST(SingleInstance, DefaultServerNameIsPerUserAndPrivate) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
  CSocketDir dir;
  const std::string open = dir.Tree().Dir("open");
  ::chmod(open.c_str(), 0755);
  const QString uid = QString::number(::geteuid());

  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir.Dir()));
  EXPECT_EQ(CSingleInstance::DefaultServerName(), QString::fromStdString(dir.Dir()) + QStringLiteral("/velkin.socket"));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(open));
  const QString fallback = CSingleInstance::DefaultServerName();
  EXPECT_TRUE(fallback.endsWith(QStringLiteral("/velkin-") + uid + QStringLiteral("/velkin.socket")))
      << fallback.toStdString();
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(CSingleInstance::DefaultServerName(), fallback);

  if (hadRuntime) qputenv("XDG_RUNTIME_DIR", saved);
}

// Connects to path from a child process running as user nobody and returns
// the server's end of that connection (or -1).
int AcceptFromNobody(int listener, const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    char byte = 0;
    (void)::read(fd, &byte, 1);  // holds the connection until the parent closes it
    ::_exit(0);
  }
  const int conn = child > 0 ? ::accept(listener, nullptr, nullptr) : -1;
  return conn;
}

TEST(SingleInstance, PeerAllowedOnlyForTheSameUser) {
  EXPECT_FALSE(CSingleInstance::PeerAllowed(-1));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_FALSE(CSingleInstance::PeerAllowed(pipeFds[0]));  // not a socket
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(CSingleInstance::PeerAllowed(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // A listener other users can reach, unlike the program's own socket.
  CTempTree tree;
  ::chmod(tree.Root().c_str(), 0755);
  const std::string path = tree.Path("open.socket");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(::listen(listener, 4), 0);

  const int conn = AcceptFromNobody(listener, path);
  ASSERT_GE(conn, 0);
  EXPECT_FALSE(CSingleInstance::PeerAllowed(conn));
  ::close(conn);
  int status = 0;
  ::wait(&status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(listener);
}

}  // namespace
