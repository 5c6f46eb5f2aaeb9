// The application shell: the one window, start-up (rc file, start-up timer,
// tray icon and menu), close-to-tray, the tray menu and quitting.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QWindow>

#include <any>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app_data.h"
#include "node_schedule.h"

class QQmlApplicationEngine;
class QQuickItem;
class QSystemTrayIcon;
class QMenu;

namespace ziruduz {

class AppContext;

// A choice in the tray menu, posted as an action.
struct MenuEvent {
    QString item_id;
};

// Actions posted from any thread, delivered in posting order and in batches
// on the main thread.
class ActionQueue : public std::enable_shared_from_this<ActionQueue> {
public:
    using Deliver = std::function<void(std::vector<std::any> &)>;
    ActionQueue(QObject *target, Deliver deliver);
    void post(std::any action);

private:
    void flush();

    std::mutex lock_;
    std::vector<std::any> pending_;
    QPointer<QObject> target_;
    Deliver deliver_;
};

// The exit status of every start-up failure.
constexpr int kStartupFailureStatus = 101;

// Ends the process with `message` on standard error and status 101.
[[noreturn]] void startup_failure(const QString &message);

// The tray image from the bytes of a decoded PNG: each pixel (alpha in the
// top byte, then red, green, blue) as its four bytes from the lowest up,
// handed over in that same order so that red and blue stay in place.
// An empty image when the file cannot be decoded; `error` then says why.
QImage tray_image_from_png(const QByteArray &png, QString *error);

class App : public QObject {
    Q_OBJECT

public:
    // Builds the model and the window from the application design.
    explicit App(QObject *parent = nullptr);
    ~App() override;

    // The toolkit's events that reach the shell.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void handle_startup();
    void handle_actions(std::vector<std::any> &batch);
    void handle_timer(TimerId timer);

    // Posts an action for the main thread; any thread may call it.
    void post(std::any action) { queue_->post(std::move(action)); }

    QWindow *window() const { return window_; }
    QQuickItem *root() const;
    AppData &data() { return *data_; }
    QSystemTrayIcon *tray() const { return tray_; }
    QMenu *menu() const { return menu_; }

    // Id of the start-up timer; the node list numbers its timers from 1.
    static constexpr TimerId kStartupTimer = std::numeric_limits<TimerId>::max();

private:
    void build_tray();
    void show_about();

    std::shared_ptr<ActionQueue> queue_;
    std::unique_ptr<AppData> data_;
    AppContext *context_ = nullptr;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QWindow> window_;

    QSystemTrayIcon *tray_ = nullptr;
    QMenu *menu_ = nullptr;
    QString open_id_;
    QString quit_id_;
    std::optional<TimerId> startup_timer_;
    QTimer startup_qtimer_;
    QPointer<QWindow> hidden_window_;
};

// Creates the application, registers the designs, runs the event loop.
int app_main(int argc, char **argv);

} // namespace ziruduz
