// The program as a user meets it: bin/ziruduz run as a child process with a
// throw-away home directory, watched from outside through UDP and TCP
// listeners on 127.0.0.1, the X server and the tray host.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QPoint>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "skipped_row.h"
#ifdef HOLD_CALL_LIB
#include "knock_fixture.h"
#endif

#ifdef ZIRUDUZ_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

bool have_display()
{
    const char *d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

#define REQUIRE_DISPLAY()                                         \
    do {                                                          \
        if (!have_display()) {                                    \
            GTEST_SKIP() << "no DISPLAY set: run under xvfb-run"; \
        }                                                         \
    } while (0)

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template <class F>
bool wait_until(F f, int timeout_ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (f()) {
            return true;
        }
        sleep_ms(20);
    }
    return f();
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t bound_port(plat::socket_t s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// Records every datagram that arrives, with its arrival time.
class UdpListener {
public:
    UdpListener()
    {
        sock_ = socket(AF_INET, SOCK_DGRAM, 0);
        // Stamped by the kernel as each datagram comes in; without it the
        // first stamp would be taken when it is asked for.
        int one = 1;
        setsockopt(sock_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in a = loopback(0);
        bind(sock_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        port_ = bound_port(sock_);
        thread_ = std::thread([this] { run(); });
    }
    ~UdpListener()
    {
        stop_ = true;
        thread_.join();
        plat::close_socket(sock_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<Clock::time_point> arrivals() const
    {
        std::lock_guard l(m_);
        return arrivals_;
    }
    // The kernel's receive time of each datagram (ns): unlike arrivals(),
    // which this listener's thread stamps when it gets to run, these keep
    // the order in which datagrams to different listeners came in.
    std::vector<std::int64_t> wire_times() const
    {
        std::lock_guard l(m_);
        return wire_times_;
    }

private:
    void run()
    {
        char buf[2048];
        while (!stop_) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            iovec io{buf, sizeof buf};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr msg{};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            if (recvmsg(sock_, &msg, 0) > 0) {
                timespec ts{};
                for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    }
                }
                std::lock_guard l(m_);
                arrivals_.push_back(Clock::now());
                wire_times_.push_back(std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec);
            }
        }
    }
    plat::socket_t sock_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<Clock::time_point> arrivals_;
    std::vector<std::int64_t> wire_times_;
    std::thread thread_;
};

// Accepts TCP connections and counts them, and the bytes they carried.
class TcpListener {
public:
    TcpListener()
    {
        sock_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = loopback(0);
        bind(sock_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(sock_, 16);
        port_ = bound_port(sock_);
        thread_ = std::thread([this] { run(); });
    }
    ~TcpListener()
    {
        stop_ = true;
        thread_.join();
        plat::close_socket(sock_);
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    long bytes() const { return bytes_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            plat::socket_t c = accept(sock_, nullptr, nullptr);
            if (c == plat::invalid_socket) {
                continue;
            }
            ++connections_;
            char buf[256];
            long n;
            while ((n = plat::recv_timeout(c, buf, sizeof buf, 500)) > 0) {
                bytes_ += n;
            }
            plat::close_socket(c);
        }
    }
    plat::socket_t sock_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<long> bytes_{0};
    std::thread thread_;
};

// A port on which nothing listens.
std::uint16_t closed_port()
{
    plat::socket_t s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const std::uint16_t port = bound_port(s);
    plat::close_socket(s);
    return port;
}

QString random_base64(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (char &c : raw) {
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return QString::fromLatin1(raw.toBase64());
}

struct Stanza {
    QString name;
    std::uint16_t udp_port;
    QString access;
    bool with_keys = true;
    QString more_lines{}; // each ending in a newline
};

QString rc_text(const std::vector<Stanza> &stanzas)
{
    QString rc;
    for (const Stanza &s : stanzas) {
        rc +=
            QStringLiteral("[%1]\nSPA_SERVER 127.0.0.1\nSPA_SERVER_PORT %2\nSPA_SERVER_PROTO udp\n"
                           "ACCESS %3\nALLOW_IP 127.0.0.1\n")
                .arg(s.name)
                .arg(s.udp_port)
                .arg(s.access);
        if (s.with_keys) {
            rc += QStringLiteral("KEY_BASE64 %1\nHMAC_KEY_BASE64 %2\n")
                      .arg(random_base64(32), random_base64(48));
        }
        rc += s.more_lines;
        rc += QStringLiteral("\n");
    }
    return rc;
}

// The program under test, with its own home directory.
class Child {
public:
    explicit Child(const QString &rc = QString())
    {
        home_.setAutoRemove(true);
        runtime_.setAutoRemove(true);
        if (!rc.isNull()) {
            QFile f(home_.filePath(QStringLiteral(".ziradova")));
            f.open(QIODevice::WriteOnly);
            f.write(rc.toUtf8());
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("HOME"), home_.path());
        env_.remove(QStringLiteral("USERPROFILE"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.insert(QStringLiteral("ZIRUDUZ_RESOURCE_DIR"), QStringLiteral(ZIRUDUZ_RESOURCES));
    }
    ~Child()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    QProcessEnvironment &env() { return env_; }
    QString home() const { return home_.path(); }

    // Runs the program through `sh -c script`, the program being "$0": for
    // environment values that no QString can hold.
    void through_shell(const QString &script) { shell_script_ = script; }

    void start()
    {
        proc_.setProcessEnvironment(env_);
        if (shell_script_.isNull()) {
            proc_.setProgram(QStringLiteral(ZIRUDUZ_BIN));
        } else {
            proc_.setProgram(QStringLiteral("/bin/sh"));
            proc_.setArguments({QStringLiteral("-c"), shell_script_, QStringLiteral(ZIRUDUZ_BIN)});
        }
        started_ = Clock::now();
        proc_.start();
        ASSERT_TRUE(proc_.waitForStarted(5000));
        // No console: a key prompt fails at once.
        proc_.closeWriteChannel();
    }
    Clock::time_point started() const { return started_; }
    qint64 pid() const { return proc_.processId(); }
    bool running()
    {
        pump();
        return proc_.state() == QProcess::Running;
    }
    // Waits for the end; the exit status, or nullopt on time-out.
    std::optional<int> wait(int timeout_ms)
    {
        const bool done = wait_until(
            [&] {
                pump();
                return proc_.state() == QProcess::NotRunning;
            },
            timeout_ms);
        pump();
        if (!done || proc_.exitStatus() != QProcess::NormalExit) {
            return std::nullopt;
        }
        return proc_.exitCode();
    }
    QString out()
    {
        pump();
        return out_;
    }
    QString err()
    {
        pump();
        return err_;
    }

private:
    void pump()
    {
        proc_.waitForReadyRead(0);
        out_ += QString::fromLocal8Bit(proc_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(proc_.readAllStandardError());
    }
    QTemporaryDir home_;
    QTemporaryDir runtime_;
    QProcessEnvironment env_;
    QString shell_script_;
    QProcess proc_;
    Clock::time_point started_;
    QString out_, err_;
};

// Stanza names in the order the knock client reported its runs.
QStringList knocked_names(const QString &out)
{
    QStringList names;
    for (const QString &line : out.split('\n')) {
        if (line.startsWith(QStringLiteral("Argument 2: "))) {
            names << line.mid(12).trimmed();
        }
    }
    return names;
}

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

QString window_tree()
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {"-root", "-tree"});
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

#ifdef ZIRUDUZ_HAVE_X11
// What the X server knows about the program's windows.
class XServer {
public:
    XServer()
    {
        // The server resets when its last client leaves (the previous test's
        // programs) and drops a connection made meanwhile: try again.
        wait_until([&] { return (d_ = XOpenDisplay(nullptr)) != nullptr; }, 10000);
        // The display is shared with the other tests that run beside this
        // one: a window listed a moment ago may be gone when it is asked
        // about. Xlib's own handler would end the test process for that; the
        // call's result says it failed, which every caller here checks.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    ~XServer()
    {
        if (d_ != nullptr) {
            XCloseDisplay(d_);
        }
    }
    bool ok() const { return d_ != nullptr; }

    // The top-level window named `name` of size w x h.
    std::optional<Window> top_level(const char *name, int w, int h)
    {
        for (Window win : children(DefaultRootWindow(d_))) {
            XWindowAttributes a{};
            if (name_of(win) == name && XGetWindowAttributes(d_, win, &a) && a.width == w &&
                a.height == h) {
                return win;
            }
        }
        return std::nullopt;
    }
    // A window of class `res_class` that another program's window holds (as
    // a tray host holds the icons docked in it).
    std::optional<Window> find_embedded(const char *res_class)
    {
        std::vector<Window> todo = children(DefaultRootWindow(d_));
        while (!todo.empty()) {
            const Window w = todo.back();
            todo.pop_back();
            for (Window c : children(w)) {
                if (class_of(c) == res_class) {
                    return c;
                }
                todo.push_back(c);
            }
        }
        return std::nullopt;
    }
    // A pop-up (a menu) of the program is shown: a viewable top-level window
    // of its class that bypasses the window manager.
    bool popup_shown(const char *res_class)
    {
        for (Window w : children(DefaultRootWindow(d_))) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable &&
                a.override_redirect && class_of(w) == res_class) {
                return true;
            }
        }
        return false;
    }
    bool viewable(Window w)
    {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) != 0 && a.map_state == IsViewable;
    }
    // The window is shown and lies wholly inside the top-level window that
    // holds it. A tray host may map a docking icon at the edge of its panel
    // before it moves the icon to its place; a click meant for the icon
    // would land beside it then.
    bool shown_in_place(Window w)
    {
        Window top = w;
        for (Window up = parent_of(top); up != None && up != DefaultRootWindow(d_);
             up = parent_of(top)) {
            top = up;
        }
        XWindowAttributes a{}, t{};
        if (top == w || !viewable(w) || XGetWindowAttributes(d_, w, &a) == 0 ||
            XGetWindowAttributes(d_, top, &t) == 0) {
            return false;
        }
        const QPoint p = on_screen(w, 0, 0), q = on_screen(top, 0, 0);
        return p.x() >= q.x() && p.y() >= q.y() && p.x() + a.width <= q.x() + t.width &&
               p.y() + a.height <= q.y() + t.height;
    }
    // A tray host holds the system tray of the default screen: icons started
    // from now on dock in it.
    bool tray_hosted()
    {
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d_));
        return XGetSelectionOwner(d_, XInternAtom(d_, name.c_str(), False)) != None;
    }
    QPoint on_screen(Window w, int x, int y)
    {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), x, y, &rx, &ry, &child);
        return {rx, ry};
    }
    // The window manager's close request, as a user's click on [x] sends it.
    void request_close(Window w)
    {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &ev);
        XFlush(d_);
    }
    // Pixels of the window that match `pred` (0xRRGGBB).
    template <class P>
    int count_pixels(Window w, P pred)
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, w, &a) == 0) {
            return -1;
        }
        XImage *img = XGetImage(d_, w, 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (img == nullptr) {
            return -1;
        }
        int n = 0;
        for (int y = 0; y < a.height; ++y) {
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                n += pred(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)) ? 1 : 0;
            }
        }
        XDestroyImage(img);
        return n;
    }

private:
    std::vector<Window> children(Window w)
    {
        Window root, parent;
        Window *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(d_, w, &root, &parent, &kids, &n) != 0) {
            out.assign(kids, kids + n);
        }
        if (kids != nullptr) {
            XFree(kids);
        }
        return out;
    }
    Window parent_of(Window w)
    {
        Window root, parent = None;
        Window *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d_, w, &root, &parent, &kids, &n) == 0) {
            parent = None;
        }
        if (kids != nullptr) {
            XFree(kids);
        }
        return parent;
    }
    std::string class_of(Window w)
    {
        XClassHint hint{};
        std::string s;
        if (XGetClassHint(d_, w, &hint) != 0) {
            if (hint.res_class != nullptr) {
                s = hint.res_class;
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return s;
    }
    std::string name_of(Window w)
    {
        char *name = nullptr;
        std::string s;
        if (XFetchName(d_, w, &name) != 0 && name != nullptr) {
            s = name;
            XFree(name);
        }
        return s;
    }
    Display *d_ = nullptr;
};
#endif

// Window geometry of the design.
constexpr int kWidth = 400;
constexpr int kHeight = 550;
// Centre of the first card's fold button, in window coordinates: body
// padding 10, header 57, divider 2 between spacings of 10, card padding 8,
// two rows of 50 and 40, the access caption of 20 + 2, half the button.
constexpr int kFoldX = 10 + 8 + 10 + 7;
constexpr int kFoldY = 10 + 57 + 10 + 2 + 10 + 8 + 50 + 40 + 22 + 7;

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_DISPLAY();
#ifndef ZIRUDUZ_HAVE_X11
        GTEST_SKIP() << "built without Xlib";
#endif
    }
};

#ifdef ZIRUDUZ_HAVE_X11

// The program's window, once the X server shows it; none within 10 s.
std::optional<Window> shown_window(XServer &x)
{
    std::optional<Window> window;
    if (!wait_until(
            [&] {
                window = x.top_level("Ziruduz", kWidth, kHeight);
                return window.has_value() && x.viewable(*window);
            },
            10000)) {
        return std::nullopt;
    }
    return window;
}

TEST_F(AppProcessTest, ThreeStanzasKnockInListOrderAndEveryPortIsProbed)
{
    UdpListener udp[3];
    TcpListener tcp[3];
    const std::uint16_t refused = closed_port();
    std::vector<Stanza> stanzas;
    const char *names[] = {"web", "db", "lab"};
    for (int i = 0; i < 3; ++i) {
        stanzas.push_back({names[i], udp[i].port(),
                           QStringLiteral("tcp/%1,tcp/%2").arg(tcp[i].port()).arg(refused)});
    }
    Child app(rc_text(stanzas));
    app.start();
    const bool all = wait_until(
        [&] {
            int n = 0;
            for (auto &u : udp) {
                n += static_cast<int>(u.arrivals().size());
            }
            return n >= 3 || !app.running();
        },
        15000);
    if (!all && app.out().indexOf("Program name") < 0) {
        GTEST_SKIP() << "the knock client sent nothing: " << app.err().toStdString();
    }
    ASSERT_TRUE(app.running()) << app.err().toStdString();
    ASSERT_TRUE(all);
    // Every port of every node gets its probe, without data.
    ASSERT_TRUE(wait_until(
        [&] {
            return tcp[0].connections() >= 1 && tcp[1].connections() >= 1 &&
                   tcp[2].connections() >= 1;
        },
        8000));
    for (auto &t : tcp) {
        EXPECT_EQ(t.bytes(), 0);
    }

    XServer x;
    ASSERT_TRUE(x.ok());
    auto window = x.top_level("Ziruduz", kWidth, kHeight);
    ASSERT_TRUE(window.has_value());
    // Open the first card's port area: one reachable port (green disc),
    // one refused (black disc, red cross), once both checks have ended.
    ASSERT_TRUE(wait_until([&] { return x.viewable(*window); }, 10000));
    const QPoint fold = x.on_screen(*window, kFoldX, kFoldY);
    ASSERT_TRUE(
        xdotool({"mousemove", QString::number(fold.x()), QString::number(fold.y()), "click", "1"}));
    int green = 0;
    int black = 0;
    wait_until(
        [&] {
            green = x.count_pixels(*window,
                                   [](int r, int g, int b) { return r < 30 && g > 225 && b < 30; });
            black = x.count_pixels(*window,
                                   [](int r, int g, int b) { return r < 12 && g < 12 && b < 12; });
            return green > 250 && black > 150;
        },
        15000);
    EXPECT_GT(green, 250) << "no connected icon";
    EXPECT_GT(black, 150) << "no disconnected icon";

    // Without a tray, closing the window ends the program with status 0.
    x.request_close(*window);
    const auto status = app.wait(5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);

    // Knocks went out in list order, each once, one after the other, the
    // first one about 0.1 s after the start.
    const QStringList order = knocked_names(app.out());
    ASSERT_EQ(order.size(), 3) << app.out().toStdString();
    std::vector<std::int64_t> wire(3);
    Clock::time_point first_arrival = Clock::time_point::max();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(udp[i].wire_times().size(), 1u) << names[i];
        wire[static_cast<std::size_t>(order.indexOf(QString::fromLatin1(names[i])))] =
            udp[i].wire_times()[0];
        first_arrival = std::min(first_arrival, udp[i].arrivals()[0]);
    }
    EXPECT_LT(wire[0], wire[1]);
    EXPECT_LT(wire[1], wire[2]);
    // A lower bound only: a loaded machine may take any time longer.
    const auto first_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(first_arrival - app.started())
            .count();
    EXPECT_GE(first_ms, 100);
    std::printf("[ measure  ] start to first knock: %lld ms\n", static_cast<long long>(first_ms));
}

TEST_F(AppProcessTest, StanzaWithAConfigurationErrorFailsOnlyItsOwnKnock)
{
    UdpListener udp[3];
    const char *names[] = {"first", "keyless", "third"};
    std::vector<Stanza> stanzas;
    for (int i = 0; i < 3; ++i) {
        stanzas.push_back({names[i], udp[i].port(), QStringLiteral("tcp/1"), i != 1});
    }
    Child app(rc_text(stanzas));
    app.start();
    // All three runs of the knock client have reported, and the two good
    // knocks have arrived: the keyless one, run between them, sent nothing.
    ASSERT_TRUE(wait_until(
        [&] {
            return (udp[0].arrivals().size() + udp[2].arrivals().size() >= 2 &&
                    knocked_names(app.out()).size() >= 3) ||
                   !app.running();
        },
        30000));
    ASSERT_TRUE(app.running()) << app.err().toStdString();
    EXPECT_EQ(udp[0].arrivals().size(), 1u);
    EXPECT_EQ(udp[1].arrivals().size(), 0u);
    EXPECT_EQ(udp[2].arrivals().size(), 1u);
    XServer x;
    auto window = x.top_level("Ziruduz", kWidth, kHeight);
    ASSERT_TRUE(window.has_value());
    x.request_close(*window);
    ASSERT_EQ(app.wait(5000), std::optional<int>(0));
    EXPECT_EQ(knocked_names(app.out()).size(), 3) << app.out().toStdString();
}

TEST_F(AppProcessTest, WindowIsTitledZiruduzAndSized400By550)
{
    Child app(QString{}); // no rc file: no cards, no knock
    app.start();
    XServer x;
    const std::optional<Window> window = shown_window(x);
    ASSERT_TRUE(window.has_value());
    // Start-up has read (or failed to read) the rc file.
    ASSERT_TRUE(wait_until([&] { return app.err().contains("no nodes from the rc file"); }, 10000))
        << app.err().toStdString();
    EXPECT_TRUE(app.running());
    EXPECT_EQ(knocked_names(app.out()).size(), 0);
    x.request_close(*window);
    EXPECT_EQ(app.wait(5000), std::optional<int>(0));
}

// Closes the program's window (no tray host: the program then ends).
std::optional<int> close_window(Child &app)
{
    XServer x;
    std::optional<Window> window;
    if (!wait_until(
            [&] {
                window = x.top_level("Ziruduz", kWidth, kHeight);
                return window.has_value();
            },
            10000)) {
        return std::nullopt;
    }
    x.request_close(*window);
    return app.wait(10000);
}

TEST_F(AppProcessTest, FiveStanzasKnockInTheFilesOrderOnEveryRun)
{
    // Out of alphabetical order, so neither a sorted map nor chance gives it.
    const char *names[] = {"kilo", "alpha", "zulu", "echo", "bravo"};
    UdpListener udp[5];
    std::vector<Stanza> stanzas;
    for (int i = 0; i < 5; ++i) {
        stanzas.push_back({names[i], udp[i].port(), QStringLiteral("tcp/1")});
    }
    const QString rc = rc_text(stanzas);
    const QStringList file_order{"kilo", "alpha", "zulu", "echo", "bravo"};
    for (std::size_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Child app(rc);
        app.start();
        ASSERT_TRUE(wait_until(
            [&] {
                bool all = true;
                for (auto &u : udp) {
                    all = all && u.arrivals().size() > run;
                }
                return all || !app.running();
            },
            30000))
            << app.out().toStdString();
        ASSERT_TRUE(app.running()) << app.err().toStdString();
        EXPECT_EQ(knocked_names(app.out()), file_order);
        // On the wire in the same order.
        for (int i = 1; i < 5; ++i) {
            EXPECT_LT(udp[i - 1].wire_times().at(run), udp[i].wire_times().at(run)) << names[i];
        }
        EXPECT_EQ(close_window(app), std::optional<int>(0));
    }
}

TEST_F(AppProcessTest, AnRcFileThatGivesNoNodesSaysWhyInOneLogLine)
{
    struct Case {
        const char *what;
        std::function<void(const QString &path)> make;
        const char *reason;
    };
    const Case cases[] = {
        {"text that is not UTF-8",
         [](const QString &path) {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write("[a]\nX caf\xE9\nSPA_SERVER 127.0.0.1\n");
         },
         "not UTF-8 text \\(byte 0xE9 at offset 9\\)"},
        {"no rc file", [](const QString &) {}, "No such file or directory"},
        {"a directory in its place", [](const QString &path) { QDir().mkpath(path); },
         "it is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Child app(QString{});
        const QString path = app.home() + QStringLiteral("/.ziradova");
        c.make(path);
        app.start();
        // The source file as the tree names it, not the build machine's path.
        const QRegularExpression line(
            QStringLiteral("^src/app/app\\.cpp:[0-9]+: no nodes from the rc "
                           "file %1: %2$")
                .arg(QRegularExpression::escape(path), QString::fromLatin1(c.reason)),
            QRegularExpression::MultilineOption);
        ASSERT_TRUE(
            wait_until([&] { return line.match(app.err()).hasMatch() || !app.running(); }, 10000))
            << app.err().toStdString();
        EXPECT_EQ(app.err().count(QStringLiteral("no nodes from the rc file")), 1)
            << app.err().toStdString();
        EXPECT_EQ(close_window(app), std::optional<int>(0));
        EXPECT_EQ(knocked_names(app.out()).size(), 0);
    }
}

// The knock client refuses an rc file that someone else may change, and a
// FIFO: the application then shows no card either, and its log says why in
// one line. One that others may only read gives its cards and knocks, with
// one warning line.
TEST_F(AppProcessTest, AnRcFileTheClientRefusesGivesNoCardsAndOneLogLine)
{
    struct Case {
        const char *what;
        std::function<void(const QString &path, const QString &rc)> make;
        const char *reason; // nullptr: the file is read
    };
    auto with_mode = [](QFile::Permissions mode) {
        return [mode](const QString &path, const QString &rc) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(rc.toUtf8());
            f.close();
            f.setPermissions(mode);
        };
    };
    const Case cases[] = {
        {"writable by its group",
         with_mode(QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup),
         "its group or other users can write to it"},
        {"writable by others", with_mode(QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther),
         "its group or other users can write to it"},
        {"a FIFO with no writer",
         [](const QString &path, const QString &) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         "it is not a regular file"},
        {"readable by others", with_mode(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther),
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UdpListener udp;
        Child app(QString{});
        const QString path = app.home() + QStringLiteral("/.ziradova");
        c.make(path, rc_text({{QStringLiteral("web"), udp.port(), QStringLiteral("tcp/1")}}));
        app.start();
        const QString said =
            c.reason != nullptr
                ? QStringLiteral("no nodes from the rc file %1: %2")
                      .arg(QRegularExpression::escape(path), QString::fromLatin1(c.reason))
                : QStringLiteral("warning: the rc file %1 is readable by other "
                                 "users")
                      .arg(QRegularExpression::escape(path));
        const QRegularExpression line(QStringLiteral("^src/app/app\\.cpp:[0-9]+: %1$").arg(said),
                                      QRegularExpression::MultilineOption);
        ASSERT_TRUE(
            wait_until([&] { return line.match(app.err()).hasMatch() || !app.running(); }, 10000))
            << app.err().toStdString();
        EXPECT_EQ(app.err().count(QStringLiteral(": no nodes from the rc file")) +
                      app.err().count(QStringLiteral(": warning: the rc file")),
                  1)
            << app.err().toStdString();
        if (c.reason == nullptr) {
            // Its stanza is a node: the knock goes out.
            ASSERT_TRUE(
                wait_until([&] { return !udp.arrivals().empty() || !app.running(); }, 30000))
                << app.out().toStdString();
        }
        EXPECT_EQ(close_window(app), std::optional<int>(0));
        EXPECT_EQ(knocked_names(app.out()).size(), c.reason == nullptr ? 1 : 0);
    }
}

// Starts the tray host on the same display.
class TrayHost {
public:
    TrayHost()
    {
        proc_.start(QStringLiteral("trayer"),
                    {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                     "--height", "40", "--transparent", "false", "--SetDockType", "true"});
        started_ = proc_.waitForStarted(5000);
    }
    ~TrayHost()
    {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
    bool ok() const { return started_; }

private:
    QProcess proc_;
    bool started_ = false;
};

// The application's tray icon, once the host shows it in its place: a click
// reaches it only then. None when it did not dock within 10 s.
std::optional<Window> docked_icon(XServer &x)
{
    std::optional<Window> icon;
    if (!wait_until(
            [&] {
                icon = x.find_embedded("Ziruduz");
                return icon.has_value() && x.shown_in_place(*icon);
            },
            10000)) {
        return std::nullopt;
    }
    return icon;
}

// The entries of the tray icon's menu, by the Down keys that reach them:
// About, separator, Open, Quit.
enum menu_entry { menu_open = 2, menu_quit = 3 };

// Opens the icon's menu with a right click and picks the entry.
void choose_from_menu(XServer &x, Window icon, menu_entry entry)
{
    const QPoint at = x.on_screen(icon, 5, 5);
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
    // Keys sent before the menu is up would go elsewhere.
    ASSERT_TRUE(wait_until([&] { return x.popup_shown("Ziruduz"); }, 10000)) << "no menu";
    QStringList keys{"key", "--delay", "100"};
    for (int i = 0; i < entry; ++i) {
        keys << "Down";
    }
    keys << "Return";
    xdotool(keys);
    ASSERT_TRUE(wait_until([&] { return !x.popup_shown("Ziruduz"); }, 10000)) << "the menu stayed";
}

TEST_F(AppProcessTest, CloseHidesToTrayOpenShowsAgainQuitEndsWithZero)
{
    XServer x;
    ASSERT_TRUE(x.ok()) << "cannot open the display";
    TrayHost tray;
    if (!tray.ok()) {
        GTEST_SKIP() << "trayer is not installed";
    }
    // An application started before the host holds the tray finds none.
    ASSERT_TRUE(wait_until([&] { return x.tray_hosted(); }, 10000))
        << "the tray host did not take the system tray";
    Child app(QString{});
    app.start();
    const std::optional<Window> window = shown_window(x);
    ASSERT_TRUE(window.has_value());
    const std::optional<Window> icon = docked_icon(x);
    ASSERT_TRUE(icon.has_value()) << "the tray icon did not dock; windows:\n"
                                  << window_tree().toStdString();

    auto choose = [&](menu_entry entry) { choose_from_menu(x, *icon, entry); };

    // "Open" before any close changes nothing.
    choose(menu_open);
    EXPECT_TRUE(x.viewable(*window));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        x.request_close(*window);
        ASSERT_TRUE(wait_until([&] { return !x.viewable(*window); }, 5000)) << "not hidden";
        EXPECT_TRUE(app.running());
        choose(menu_open);
        ASSERT_TRUE(wait_until([&] { return x.viewable(*window); }, 5000)) << "not shown";
    }
    choose(menu_quit);
    EXPECT_EQ(app.wait(5000), std::optional<int>(0)) << app.err().toStdString();
}

#ifdef HOLD_CALL_LIB
// What the application takes from its environment besides its home (Child
// gives its own runs the same), put in this process's own for a held child,
// which starts with a copy of it; as it was again at the end of the scope.
// The caches (Qt's, the GL driver's) go to the runtime directory, so that the
// home holds only what the application's knocks write there.
class AppEnvironment {
public:
    explicit AppEnvironment(const QString &runtime_dir)
    {
        set("ZIRUDUZ_RESOURCE_DIR", QByteArrayLiteral(ZIRUDUZ_RESOURCES));
        set("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
        set("XDG_RUNTIME_DIR", QFile::encodeName(runtime_dir));
        set("XDG_CACHE_HOME", QFile::encodeName(runtime_dir));
    }
    ~AppEnvironment()
    {
        for (const auto &[name, value] : before_) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }
    AppEnvironment(const AppEnvironment &) = delete;
    AppEnvironment &operator=(const AppEnvironment &) = delete;

private:
    void set(const char *name, const QByteArray &value)
    {
        before_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                       ? std::optional<QByteArray>(qgetenv(name))
                                       : std::nullopt);
        qputenv(name, value);
    }
    std::vector<std::pair<const char *, std::optional<QByteArray>>> before_;
};

// What the threads of process pid show of a write to its standard output:
// one asleep inside write(1, ...), as the kernel shows a thread's call (it
// shows "running" for one that runs), or, where it does not show the call,
// asleep in a pipe's write ("pipe_write", "anon_pipe_write" on newer
// kernels). An unread full pipe keeps it there. The application makes
// itself not dumpable (keys pass through its memory): then only root sees
// either.
enum class stdout_write { blocked, not_seen, hidden };
stdout_write stdout_write_of(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task/").arg(pid);
    const QByteArray in_write = QByteArray::number(SYS_write) + " 0x1 ";
    bool seen_any = false;
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile call(tasks + tid + QStringLiteral("/syscall"));
        if (call.open(QIODevice::ReadOnly)) {
            seen_any = true;
            if (call.readAll().startsWith(in_write)) {
                return stdout_write::blocked;
            }
            continue;
        }
        QFile wchan(tasks + tid + QStringLiteral("/wchan"));
        const QByteArray where = wchan.open(QIODevice::ReadOnly) ? wchan.readAll() : QByteArray();
        if (where.isEmpty() || where == "0") {
            continue; // hidden from this user
        }
        seen_any = true;
        if (where.contains("pipe_write")) {
            return stdout_write::blocked;
        }
    }
    return seen_any ? stdout_write::not_seen : stdout_write::hidden;
}

// Every end of the application while a knock is in the middle of a write on
// a worker: its write of .dozeri.run held at the fsync of the temporary file,
// or its write to a standard output that nobody reads blocked on the full
// pipe, with the stream's lock held. It ends with status 0, .dozeri.run is
// the old one byte for byte, and nothing is left beside it.
TEST_F(AppProcessTest, EndWhileAKnockWritesLeavesTheOldFileAndNothingBeside)
{
    struct Case {
        const char *what;
        bool tray; // ended through the tray's Quit, else by closing the window
        bool output_unread; // else the write of .dozeri.run is held
    };
    const Case cases[] = {
        {"the window's close without a tray, .dozeri.run held", false, false},
        {"Quit, .dozeri.run held", true, false},
        {"the window's close without a tray, the output blocked", false, true},
        {"Quit, the output blocked", true, true},
    };
    const std::string old_run = "dozeri -n before -f 30 \n";
    UdpListener udp;
    // Knocks that say much (about 1 KB each) and write no file, one after
    // another: together they print far more than the one page of an unread
    // output holds.
    std::vector<Stanza> chatty;
    for (int i = 0; i < 12; ++i) {
        chatty.push_back({QStringLiteral("web%1").arg(i), udp.port(), QStringLiteral("tcp/1"), true,
                          QStringLiteral("VERBOSE Y\nNO_SAVE_ARGS Y\n")});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        XServer x;
        ASSERT_TRUE(x.ok()) << "cannot open the display";
        std::optional<TrayHost> tray;
        if (c.tray) {
            tray.emplace();
            if (!tray->ok()) {
                skip_row(std::string(c.what) + ": trayer is not installed");
                continue;
            }
            ASSERT_TRUE(wait_until([&] { return x.tray_hosted(); }, 10000))
                << "the tray host did not take the system tray";
        }
        QTemporaryDir home;
        QTemporaryDir runtime;
        const std::string dir = QFile::encodeName(home.path()).toStdString();
        const std::vector<Stanza> stanzas =
            c.output_unread
                ? chatty
                : std::vector<Stanza>{{QStringLiteral("web"), udp.port(), QStringLiteral("tcp/1")}};
        knock_test::write_file(dir + "/.ziradova", rc_text(stanzas).toStdString());
        knock_test::write_file(dir + "/.dozeri.run", old_run);
        const knock_test::hold_spec hold = c.output_unread
                                               ? knock_test::hold_spec{.stdout_unread = true}
                                               : knock_test::hold_spec{"fsync", "/.dozeri-"};
        std::optional<knock_test::held_process> app;
        {
            AppEnvironment env(runtime.path());
            app.emplace(ZIRUDUZ_BIN, std::vector<std::string>{"ziruduz"}, dir, hold);
        }
        if (c.output_unread) {
            // Without it the end could come before the output is full, and
            // find nothing in its way.
            stdout_write seen = stdout_write::not_seen;
            wait_until(
                [&] {
                    seen = stdout_write_of(app->pid());
                    return seen != stdout_write::not_seen;
                },
                30000);
            if (seen == stdout_write::hidden) {
                ::kill(app->pid(), SIGKILL);
                app->wait();
                skip_row(std::string(c.what) +
                         ": the application is not dumpable, and only root sees where its "
                         "threads wait");
                continue;
            }
            ASSERT_EQ(seen, stdout_write::blocked)
                << "no knock blocked in its write to the full standard output\n"
                << app->wait().all();
        } else {
            ASSERT_TRUE(app->holding()) << app->wait().all();
        }
        const std::optional<Window> window = shown_window(x);
        ASSERT_TRUE(window.has_value());
        if (c.tray) {
            const std::optional<Window> icon = docked_icon(x);
            ASSERT_TRUE(icon.has_value()) << "the tray icon did not dock; windows:\n"
                                          << window_tree().toStdString();
            choose_from_menu(x, *icon, menu_quit);
        } else {
            x.request_close(*window);
        }
        const knock_test::held_result r = app->wait();
        EXPECT_EQ(r.exit_code(), 0) << r.all();
        EXPECT_EQ(knock_test::read_file(dir + "/.dozeri.run"), old_run);
        EXPECT_EQ(knock_test::names_in(dir),
                  (std::vector<std::string>{".dozeri.run", ".ziradova"}));
    }
}
#endif // HOLD_CALL_LIB

#endif // ZIRUDUZ_HAVE_X11

// One line of /proc/PID/<file> that starts with key, the key cut off.
std::string proc_line(qint64 pid, const char *file, const std::string &key)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(file)));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(QByteArray::fromStdString(key))) {
            return line.mid(static_cast<qsizetype>(key.size())).trimmed().toStdString();
        }
    }
    return {};
}

// From its start the application ignores SIGPIPE (a log that goes to a
// closed pipe must not end it) and SIGXFSZ (a write past the file-size limit
// fails and is cleaned up after, rather than ending it with a file half
// written) and allows no core file (keys pass through its memory), whatever
// it was started with.
TEST_F(AppProcessTest, IgnoresSigpipeAndAllowsNoCoreFile)
{
    rlimit before{};
    getrlimit(RLIMIT_CORE, &before);
    // Started with a core limit above 0, or the program's own 0 could not be
    // told from the one it was given. A hard 0 is raised where allowed.
    rlimit core{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &core) != 0) {
        core = {before.rlim_max, before.rlim_max};
        setrlimit(RLIMIT_CORE, &core);
    }
    const bool started_above_zero = core.rlim_cur != 0;
    Child app(QString{});
    app.start();
    setrlimit(RLIMIT_CORE, &before);
    const qint64 pid = app.pid();
    const unsigned long long ignored_bits = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1));
    auto sigpipe_ignored = [&] {
        const std::string mask = proc_line(pid, "status", "SigIgn:");
        return !mask.empty() && (std::stoull(mask, nullptr, 16) & ignored_bits) == ignored_bits;
    };
    auto no_core = [&] {
        std::istringstream fields(proc_line(pid, "limits", "Max core file size"));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft == "0" && hard == "0";
    };
    EXPECT_TRUE(wait_until(sigpipe_ignored, 10000)) << proc_line(pid, "status", "SigIgn:");
    if (!started_above_zero)
        GTEST_SKIP() << "the hard core-file limit is 0 here and cannot be raised: the "
                        "program's own limit cannot be told from the one it was given";
    EXPECT_TRUE(wait_until(no_core, 10000)) << proc_line(pid, "limits", "Max core file size");
}

TEST_F(AppProcessTest, StartUpFailuresEndWith101AndTheirMessage)
{
    QTemporaryDir empty_resources;
    QTemporaryDir bad_resources;
    QDir(bad_resources.path()).mkpath(QStringLiteral("pngs"));
    {
        QFile f(bad_resources.filePath(QStringLiteral("pngs/app_icon32x32.png")));
        f.open(QIODevice::WriteOnly);
        f.write("this is no PNG");
    }
    struct Case {
        const char *what;
        std::function<void(QProcessEnvironment &)> change;
        const char *message;
        // When set, the program is started through `sh -c` with this script.
        const char *shell_script = nullptr;
    };
    const Case cases[] = {
        {"no home directory", [](QProcessEnvironment &e) { e.remove(QStringLiteral("HOME")); },
         "Unable to determine USERPROFILE directory"},
        {"missing icon",
         [&](QProcessEnvironment &e) {
             e.insert(QStringLiteral("ZIRUDUZ_RESOURCE_DIR"), empty_resources.path());
         },
         "Failed to read icon"},
        {"icon that is no PNG",
         [&](QProcessEnvironment &e) {
             e.insert(QStringLiteral("ZIRUDUZ_RESOURCE_DIR"), bad_resources.path());
         },
         "Failed to decode icon"},
        {"home directory that is not valid text",
         [](QProcessEnvironment &e) { e.remove(QStringLiteral("USERPROFILE")); },
         "Unable to determine USERPROFILE directory",
         "HOME=\"$(printf '/tmp/\\377')\" exec \"$0\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Child app(QString{});
        c.change(app.env());
        if (c.shell_script != nullptr) {
            app.through_shell(QString::fromLatin1(c.shell_script));
        }
        app.start();
        const auto status = app.wait(10000);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 101);
        EXPECT_TRUE(app.err().contains(QString::fromLatin1(c.message))) << app.err().toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
