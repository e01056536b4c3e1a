// The single-instance channel: which messages count as open commands, a
// second start's path reaching the running program byte for byte, the claim
// that lets exactly one program serve, a start waiting for a busy program,
// bad messages and strangers being turned away.
#include "shell/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// Delivers what the event loop has queued (the opens of requests answered).
void DeliverQueued() { QCoreApplication::sendPostedEvents(); }

void ServeFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(SingleInstance, ParseOpenCommand) {
  struct Case {
    const char* name;
    QByteArray message;
    std::optional<QByteArray> path;
  };
  const QByteArray tooLong = "[open(\"/" + QByteArray(CSingleInstance::kMaxMessageBytes, 'a') + "\")]";
  const QByteArray longest =
      "[open(\"/" + QByteArray(CSingleInstance::kMaxMessageBytes - 11, 'a') + "\")]";
  const Case cases[] = {
      {"plain path", "[open(\"/home/u/app.exe\")]", QByteArray("/home/u/app.exe")},
      {"relative path with blanks", "[open(\"dir/My App.EXE\")]", QByteArray("dir/My App.EXE")},
      {"UTF-8 path", "[open(\"/tmp/\xc3\xa9t\xc3\xa9.dll\")]", QByteArray("/tmp/\xc3\xa9t\xc3\xa9.dll")},
      {"Latin-1 byte, not UTF-8", "[open(\"/tmp/caf\xe9.exe\")]", QByteArray("/tmp/caf\xe9.exe")},
      {"bytes no encoding has", "[open(\"/a\xff\xfe.exe\")]", QByteArray("/a\xff\xfe.exe")},
      {"truncated UTF-8", "[open(\"/a\xc3\")]", QByteArray("/a\xc3")},
      {"longest accepted", longest, longest.mid(7, longest.size() - 10)},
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
      {"embedded carriage return", "[open(\"/a\rb\")]", std::nullopt},
      {"too long", tooLong, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CSingleInstance::ParseOpenCommand(c.message), c.path);
  }
}

TEST(SingleInstance, MakeOpenCommandRoundTrips) {
  for (const QByteArray& path : {QByteArray("/x/y.exe"), QByteArray("r\xc3\xa9l/\xe2\x82\xac.DLL"),
                                 QByteArray("/srv/caf\xe9.exe")}) {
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

  // A name that is not UTF-8 arrives with its bytes.
  const QByteArray path("/srv/caf\xe9 x/App.EXE");
  EXPECT_TRUE(RunBeside([&] { return CSingleInstance::ForwardToRunning(path, dir.Name()); }));
  DeliverQueued();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toByteArray(), path);

  // The server keeps serving: a second start later is heard too.
  EXPECT_TRUE(RunBeside([&] { return CSingleInstance::ForwardToRunning("b.dll", dir.Name()); }));
  DeliverQueued();
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(1).at(0).toByteArray(), QByteArray("b.dll"));
}

// A failing open shows a message box, whose event loop ends the client's
// connection and deletes the server's socket. The open must come after the
// socket's handling of the request has returned, and the client has its
// answer before the open begins.
TEST(SingleInstance, OpenComesAfterTheRequestWasReadAndAnswered) {
  CSocketDir dir;
  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  auto* server = running.findChild<QLocalServer*>();
  ASSERT_NE(server, nullptr);

  std::vector<std::string> events;
  std::promise<void> accepted;
  std::future<bool> client;
  QPointer<QLocalSocket> serverSide;
  // Connected after the channel's own handlers, so these run after them.
  QObject::connect(server, &QLocalServer::newConnection, &running, [&] {
    serverSide = server->findChild<QLocalSocket*>();
    if (serverSide) QObject::connect(serverSide, &QLocalSocket::readyRead, &running, [&] { events.push_back("read"); });
    accepted.set_value();
  }, Qt::SingleShotConnection);
  QObject::connect(&running, &CSingleInstance::OpenRequested, &running, [&](const QByteArray& path) {
    events.push_back("open " + path.toStdString());
    events.push_back(serverSide && serverSide->bytesToWrite() > 0 ? "answer not sent" : "answer sent");
    // As a message box would: an event loop of its own that runs until the
    // client has gone, and deletes what waits to be deleted.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (client.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  });
  // The request is sent once the server holds the connection, so that it is
  // read in the socket's own handler.
  client = std::async(std::launch::async, [&, ready = accepted.get_future()] {
    QLocalSocket socket;
    socket.connectToServer(dir.Name());
    if (!socket.waitForConnected(2000)) return false;
    ready.wait();
    socket.write(CSingleInstance::MakeOpenCommand("/nonexistent/x.exe") + '\n');
    socket.waitForBytesWritten(2000);
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(2000)) reply += socket.readAll();
    return reply == "ok\n";
  });
  QElapsedTimer timer;
  timer.start();
  while (events.size() < 3 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ServeFor(20);
  EXPECT_EQ(events, (std::vector<std::string>{"read", "open /nonexistent/x.exe", "answer sent"}));
  EXPECT_TRUE(client.get());
}

TEST(SingleInstance, ForwardFailsWhenNothingCanTakeIt) {
  CSocketDir dir;
  // Nobody listening.
  EXPECT_FALSE(CSingleInstance::ForwardToRunning("/a.exe", dir.Name(), 200));

  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  QSignalSpy spy(&running, &CSingleInstance::OpenRequested);
  // A path that cannot be written as an open command is not sent at all.
  for (const QByteArray& path : {QByteArray(), QByteArray("/a\"b.exe"), QByteArray("/a\nb.exe")}) {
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
  DeliverQueued();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toByteArray(), QByteArray("/ok.exe"));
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
  EXPECT_TRUE(RunBeside([&] { return CSingleInstance::ForwardToRunning("/c.exe", dir.Name()); }));
  DeliverQueued();
  EXPECT_EQ(spy.count(), 1);
}

// The holder of the claim serves, whatever happens to the socket file: a
// second start that finds no socket (removed, or not made yet) must not
// become a second server.
TEST(SingleInstance, OnlyTheHolderOfTheClaimListens) {
  CSocketDir dir;
  CSingleInstance first(dir.Name());
  ASSERT_TRUE(first.Listen());
  EXPECT_TRUE(first.HoldsClaim());
  ASSERT_TRUE(QFile::remove(dir.Name()));
  CSingleInstance second(dir.Name());
  EXPECT_FALSE(second.Claim());
  EXPECT_FALSE(second.Listen());
  EXPECT_FALSE(second.IsListening());

  // Claimed but not listening yet, as a program part way through its start.
  first.Close();
  CSingleInstance starting(dir.Name());
  ASSERT_TRUE(starting.Claim());
  EXPECT_FALSE(second.Listen());
  // Once it lets go, the next one may serve.
  starting.Close();
  EXPECT_TRUE(second.Listen());
}

// What one start did, run on a thread of its own as a separate program would.
struct SStartResult {
  CSingleInstance::EStart start = CSingleInstance::EStart::alone;
  std::vector<QByteArray> served;  // the requests it took, when it served
};

// Starts on path; a start that serves takes requests until it has taken
// `serve` of them (or five seconds pass).
SStartResult StartOnThread(const QString& name, const QByteArray& path, int serve) {
  SStartResult result;
  CSingleInstance instance(name);
  result.start = instance.Start(path);
  if (result.start != CSingleInstance::EStart::serving) return result;
  QEventLoop loop;
  QObject::connect(&instance, &CSingleInstance::OpenRequested, &loop, [&](const QByteArray& request) {
    result.served.push_back(request);
    if (static_cast<int>(result.served.size()) == serve) loop.quit();
  });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  if (serve > 0) loop.exec();
  return result;
}

TEST(SingleInstance, ThreeStartsAtOnceGiveOneServer) {
  CSocketDir dir;
  const QByteArray paths[] = {"/f/one.exe", "/f/two.exe", "/f/three.exe"};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::promise<void> go;
    std::shared_future<void> ready = go.get_future().share();
    // Threads of Qt's own: the one that serves runs an event loop.
    SStartResult results[3];
    std::vector<std::unique_ptr<QThread>> starts;
    for (int i = 0; i < 3; ++i) {
      starts.emplace_back(QThread::create([&, ready, i] {
        ready.wait();
        results[i] = StartOnThread(dir.Name(), paths[i], 2);
      }));
      starts.back()->start();
    }
    go.set_value();
    for (auto& thread : starts) thread->wait();
    int serving = 0;
    int forwarded = 0;
    std::vector<QByteArray> expected;
    std::vector<QByteArray> served;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const SStartResult& result = results[i];
      if (result.start == CSingleInstance::EStart::serving) {
        ++serving;
        served = result.served;
      } else if (result.start == CSingleInstance::EStart::forwarded) {
        ++forwarded;
        expected.push_back(paths[i]);
      }
    }
    EXPECT_EQ(serving, 1);
    EXPECT_EQ(forwarded, 2);
    std::sort(expected.begin(), expected.end());
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, expected) << "the server took each other start's file once";
  }
}

// Waits until the listening socket of instance has a connection it has not
// taken yet.
bool WaitForPendingConnection(CSingleInstance& instance) {
  auto* server = instance.findChild<QLocalServer*>();
  if (server == nullptr) return false;
  pollfd fd {static_cast<int>(server->socketDescriptor()), POLLIN, 0};
  return ::poll(&fd, 1, 5000) == 1;
}

// A program that is busy (its event loop does not run) when a request comes
// owns that request: the second start waits for its answer instead of
// opening the file itself.
TEST(SingleInstance, StartWaitsForABusyServer) {
  CSocketDir dir;
  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  QSignalSpy spy(&running, &CSingleInstance::OpenRequested);
  auto second = std::async(std::launch::async, [&] {
    CSingleInstance instance(dir.Name());
    // A short connect timeout: only connecting is bounded by it.
    return instance.Start("/busy/a.exe", 50);
  });
  ASSERT_TRUE(WaitForPendingConnection(running));
  // Busy, far longer than the second start would wait to connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const CSingleInstance::EStart start = RunBeside([&] { return second.get(); });
  EXPECT_EQ(start, CSingleInstance::EStart::forwarded);
  DeliverQueued();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toByteArray(), QByteArray("/busy/a.exe"));
}

// A program that ends with the request still unread does not own it: the
// second start takes the claim and serves, and opens its file itself.
TEST(SingleInstance, StartServesWhenTheServerEndsWithTheRequestUnread) {
  CSocketDir dir;
  auto running = std::make_unique<CSingleInstance>(dir.Name());
  ASSERT_TRUE(running->Listen());
  CSingleInstance::EStart start = CSingleInstance::EStart::alone;
  bool listening = false;
  std::unique_ptr<QThread> second(QThread::create([&] {
    CSingleInstance instance(dir.Name());
    start = instance.Start("/ends/a.exe");
    listening = instance.IsListening();
  }));
  second->start();
  ASSERT_TRUE(WaitForPendingConnection(*running));
  running.reset();
  second->wait();
  EXPECT_EQ(start, CSingleInstance::EStart::serving);
  EXPECT_TRUE(listening);
}

// A start with no file, or with one no open command can carry, runs on its
// own beside the server.
TEST(SingleInstance, StartWithNothingToHandOverRunsAlone) {
  CSocketDir dir;
  CSingleInstance running(dir.Name());
  ASSERT_TRUE(running.Listen());
  for (const QByteArray& path : {QByteArray(), QByteArray("/a\nb.exe")}) {
    CSingleInstance instance(dir.Name());
    EXPECT_EQ(instance.Start(path), CSingleInstance::EStart::alone);
    EXPECT_FALSE(instance.IsListening());
  }
  // And the first start of all serves, file or not.
  running.Close();
  CSingleInstance first(dir.Name());
  EXPECT_EQ(first.Start(QByteArray()), CSingleInstance::EStart::serving);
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
  const std::string othersOnly = tree.Dir("others");
  ::chmod(othersOnly.c_str(), 0701);
  const std::string link = tree.Link("link", dir.Dir());
  std::vector<Case> cases = {
      {"private", dir.Dir(), true},
      {"readable by others", open, false},
      {"writable by the group", groupWritable, false},
      {"usable by others only", othersOnly, false},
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
    const bool listening = server.Listen();
    EXPECT_EQ(listening, c.allowed);
    // A server listening where it should not would take the forward below
    // with no event loop to answer it.
    if (listening != c.allowed) continue;
    if (c.allowed) {
      struct stat st {};
      ASSERT_EQ(::lstat(c.socketDir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      // A client does not talk to a socket there either.
      EXPECT_FALSE(CSingleInstance::ForwardToRunning("/a.exe", name, 200));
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
