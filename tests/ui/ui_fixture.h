// Shared pieces of the display tests: a window built from a QML snippet,
// waiting for frames, pixel checks, log capture and a recording pool.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QAbstractAnimation>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <memory>
#include <mutex>
#include <vector>

#include "app_data.h"
#include "worker_pool.h"

namespace ziruduz::test {

// False when the process has no display; every display test then skips.
bool have_display();

#define ZIRUDUZ_REQUIRE_DISPLAY()                                 \
    do {                                                          \
        if (!::ziruduz::test::have_display()) {                   \
            GTEST_SKIP() << "no DISPLAY set: run under xvfb-run"; \
        }                                                         \
    } while (0)

// Processes events until `done` holds; false when `ms` passed first. The
// deadline only bounds a wait that fails. (QtTest's QTRY_ macros report to
// QtTest, not to GoogleTest: a timed-out one would pass the test.)
template <class F>
bool wait_for(F done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

// The clock of every animation of the display tests: it stands still
// except when a test steps it, so what a test sees of an animation does not
// depend on how fast a loaded machine runs. Installed once, before the first
// window (test main). Qt may hand the first step after an idle spell the
// wall time since then, so tests check a transition at its start (nothing
// moves until a step) and after its end, never part way.
class AnimationClock : public QAnimationDriver {
public:
    static AnimationClock &instance();

    // Moves the clock by `ms` in frame-sized steps, advancing every
    // running animation at each.
    void step(int ms);
    qint64 elapsed() const override;

protected:
    void start() override;

private:
    qint64 stepped_ = 0;
};

// A window made from `qml` (imports QtQuick and Ziruduz are prepended).
class QmlWindow {
public:
    explicit QmlWindow(const QString &qml, const QVariantMap &initial = {});
    ~QmlWindow();

    QQuickWindow *window() const { return window_; }
    QQuickItem *root() const { return window_ != nullptr ? window_->contentItem() : nullptr; }
    template <class T>
    T *find(const QString &name) const
    {
        return window_ != nullptr ? window_->findChild<T *>(name) : nullptr;
    }
    // Waits until `n` more frames were shown.
    void wait_frames(int n = 2) const;
    QImage grab() const;
    QString errors() const { return errors_; }

private:
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow *window_ = nullptr;
    QString errors_;
};

// True when every channel of `actual` is within `tol` of `expected`.
bool near(QColor actual, QColor expected, int tol = 8);
std::string describe(QColor c);

// Records the text of every log line while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    void clear();
    bool contains(const QString &line) const { return lines().contains(line); }
};

// A pool that only records what it is given.
class RecordingPool : public TaskPool {
public:
    void add(TaskTag tag, Work work) override
    {
        std::lock_guard lock(m_);
        tags.push_back(tag);
        works.push_back(std::move(work));
    }
    std::vector<TaskTag> tags;
    std::vector<Work> works;

private:
    std::mutex m_;
};

// Nodes as the rc reader would make them.
Node make_node(const std::string &name, const std::string &access, std::uint8_t auto_open = 1);

} // namespace ziruduz::test
