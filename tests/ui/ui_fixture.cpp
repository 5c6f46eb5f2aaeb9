/*
 * Provides the helpers that the display tests share. AnimationClock stands in for the wall clock,
 * so animations move only when a test calls step. QmlWindow builds a window from a QML snippet,
 * waits until it is exposed and has shown frames, and can grab its pixels. LogCapture shares g_log
 * and g_previous with capture_handler, all guarded by g_log_lock: its constructor creates the list
 * and chains the handler, and its destructor undoes both in reverse order.
 */
#include "ui_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtQml/QQmlComponent>
#include <QtTest/QTest>

#include <algorithm>

namespace ziruduz::test {

namespace {

// One frame at 60 Hz: the clock moves by at most this much per advance.
constexpr int kTickMs = 16;

std::mutex g_log_lock;
QStringList *g_log = nullptr;
QtMessageHandler g_previous = nullptr;

// Keeps only the text and drops type and context. It then forwards outside the lock, so the
// earlier handler still prints and never runs while the lock is held.
void capture_handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        std::lock_guard lock(g_log_lock);
        if (g_log != nullptr) {
            g_log->append(msg);
        }
    }
    if (g_previous != nullptr) {
        g_previous(type, ctx, msg);
    }
}

} // namespace

AnimationClock &AnimationClock::instance()
{
    // Never destroyed, so the driver stays valid until main uninstalls it after the tests.
    static AnimationClock *clock = new AnimationClock;
    return *clock;
}

qint64 AnimationClock::elapsed() const { return stepped_; }

void AnimationClock::step(int ms)
{
    // An animation that was just started reaches the animation system
    // through posted calls (two rounds), and only then runs the driver.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Example: step(40) advances by 16, 16, then 8, raising stepped_ by 40, with events processed
    // after each advance.
    while (ms > 0) {
        const int d = std::min(ms, kTickMs);
        stepped_ += d;
        ms -= d;
        // stepped_ moves first, so elapsed already reports the new time when the animations read
        // it.
        advance();
        QCoreApplication::processEvents();
    }
}

void AnimationClock::start()
{
    // The animation system counts from zero at every start.
    stepped_ = 0;
    QAnimationDriver::start();
}

QmlWindow::QmlWindow(const QString &qml, const QVariantMap &initial)
    : engine_(std::make_unique<QQmlEngine>())
{
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(engine_.get());
    // The two prepended import lines make error line numbers two higher than in the snippet.
    component.setData(("import QtQuick\nimport Ziruduz\n" + qml).toUtf8(),
                      QUrl(QStringLiteral("qrc:/test/Window.qml")));
    QObject *object = component.createWithInitialProperties(initial);
    if (object == nullptr) {
        errors_ = component.errorString();
        return;
    }
    // The engine must not collect the window: the destructor deletes it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    window_ = qobject_cast<QQuickWindow *>(object);
    if (window_ == nullptr) {
        errors_ = QStringLiteral("the snippet is not a Window");
        delete object;
        return;
    }
    window_->show();
    // A window that is not exposed is recorded in errors_, but construction still continues.
    if (!QTest::qWaitForWindowExposed(window_, 5000)) {
        errors_ = QStringLiteral("window was not exposed");
    }
    wait_frames(2);
}

QmlWindow::~QmlWindow()
{
    // The window goes before its engine, which its QML objects depend on.
    delete window_;
    engine_.reset();
}

void QmlWindow::wait_frames(int n) const
{
    if (window_ == nullptr) {
        return;
    }
    // Shared: queued calls may still arrive after this function returned.
    auto seen = std::make_shared<int>(0);
    // frameSwapped may come from the render thread. Queued delivery counts frames only while qWait
    // runs events, and after three seconds the wait gives up silently.
    auto c = QObject::connect(
        window_, &QQuickWindow::frameSwapped, window_, [seen] { ++*seen; }, Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    while (*seen < n && t.elapsed() < 3000) {
        window_->update();
        QTest::qWait(10);
    }
    QObject::disconnect(c);
}

QImage QmlWindow::grab() const
{
    // Converted so pixel reads see one format. Without a window the image is null.
    return window_ != nullptr ? window_->grabWindow().convertToFormat(QImage::Format_ARGB32)
                              : QImage();
}

bool near(QColor a, QColor e, int tol)
{
    // Example with tol 8: channel values 100 against 108 pass, and 100 against 109 fail.
    return std::abs(a.red() - e.red()) <= tol && std::abs(a.green() - e.green()) <= tol &&
           std::abs(a.blue() - e.blue()) <= tol && std::abs(a.alpha() - e.alpha()) <= tol;
}

std::string describe(QColor c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha())
        .toStdString();
}

LogCapture::LogCapture()
{
    std::lock_guard lock(g_log_lock);
    g_log = new QStringList;
    g_previous = qInstallMessageHandler(capture_handler);
}

LogCapture::~LogCapture()
{
    // The old handler is restored before the list is deleted, and capture_handler's null check
    // covers a message that arrives in between.
    qInstallMessageHandler(g_previous);
    std::lock_guard lock(g_log_lock);
    delete g_log;
    g_log = nullptr;
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(g_log_lock);
    return g_log != nullptr ? *g_log : QStringList();
}

void LogCapture::clear()
{
    std::lock_guard lock(g_log_lock);
    if (g_log != nullptr) {
        g_log->clear();
    }
}

Node make_node(const std::string &name, const std::string &access, std::uint8_t auto_open)
{
    Node node;
    node.name = name;
    node.spa_server = "127.0.0.1";
    node.spa_server_port = "62201";
    node.spa_server_proto = "udp";
    node.allow_ip = "10.0.0.7";
    node.spoof_user = name + "-user";
    node.access = access;
    node.auto_open = auto_open;
    // The fixed server fields go through parse_port_details, as a node read from the file would.
    return Node::parse_port_details(node);
}

} // namespace ziruduz::test
