/*
 * Runs the desktop shell. app_main creates the Qt application, registers the designs, builds an
 * App and runs the event loop. App loads the QML window and wires the node list to an AppContext
 * over AppData; handle_startup reads the rc file from the home directory, arms a 100 ms
 * single-shot start-up timer and builds the tray icon and menu. Work from any thread reaches the
 * main thread through ActionQueue, which batches posted actions and hands each batch to
 * handle_actions: worker reports go to the model, and menu choices show the window or quit. Any
 * start-up error ends the process at once through startup_failure.
 */
#include "app.h"

#include <QtCore/QFile>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "connector.h"
#include "designs.h"
#include "log.h"
#include "node_list.h"
#include "node_model.h"
#include "platform.h"
#include "process_end.h"
#include "resource_dir.h"
#include "widget_lookup.h"

namespace ziruduz {

namespace {

// Maps a tray activation reason to the word used in the log; Unknown and any value not listed fall
// through to "Unknown".
const char *reason_text(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return "Click";
    case QSystemTrayIcon::DoubleClick: return "DoubleClick";
    case QSystemTrayIcon::Context: return "Context";
    case QSystemTrayIcon::MiddleClick: return "MiddleClick";
    case QSystemTrayIcon::Unknown: break;
    }
    return "Unknown";
}

// Queried at every close as well as at start-up, so the close handling follows the tray's
// availability at that moment.
bool have_tray() { return QSystemTrayIcon::isSystemTrayAvailable(); }

} // namespace

void startup_failure(const QString &message)
{
    // Written in the locale's 8-bit encoding.
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // _Exit drops what a stream still buffers. A start-up fails before the
    // event loop runs the first knock, so no worker holds a stream that this
    // flush could wait on; the end after the start flushes nothing (see
    // end_process).
    std::fflush(nullptr);
    // The workers and the GUI are left as they are: nothing must run after
    // a failed start.
    std::_Exit(kStartupFailureStatus);
}

// target_ is a QPointer, so once the target object is destroyed it reads as null and no further
// flush is scheduled; deliver_ receives each batch on the target's thread.
ActionQueue::ActionQueue(QObject *target, Deliver deliver)
    : target_(target), deliver_(std::move(deliver))
{}

void ActionQueue::post(std::any action)
{
    bool first = false;
    {
        std::lock_guard lock(lock_);
        // Only the post that finds the queue empty schedules a flush, and later posts join the
        // batch already waiting. For example, three posts before the main thread gets to run give
        // one flush that carries all three actions in posting order.
        first = pending_.empty();
        pending_.push_back(std::move(action));
    }
    // The lock is released first, so the posting thread holds it only for the push.
    if (first) {
        QObject *target = target_.data();
        if (target != nullptr) {
            // The lambda holds a shared_ptr to the queue, which keeps the queue alive until the
            // queued flush has run, even if App has dropped its own pointer.
            QMetaObject::invokeMethod(
                target, [self = shared_from_this()] { self->flush(); }, Qt::QueuedConnection);
        }
    }
}

void ActionQueue::flush()
{
    std::vector<std::any> batch;
    {
        std::lock_guard lock(lock_);
        // Swapping out the whole vector under the lock lets new posts fill a fresh vector while
        // this batch is delivered without the lock; an empty batch is not delivered.
        batch.swap(pending_);
    }
    if (!batch.empty() && deliver_) {
        deliver_(batch);
    }
}

QImage tray_image_from_png(const QByteArray &png, QString *error)
{
    QImage decoded;
    if (!decoded.loadFromData(png, "PNG")) {
        if (error != nullptr) {
            *error = QStringLiteral("not a PNG image that can be decoded");
        }
        return {};
    }
    // After the conversion every pixel is one 32-bit QRgb with alpha in the top byte, whatever
    // format the PNG decoded to.
    decoded = decoded.convertToFormat(QImage::Format_ARGB32);
    const int w = decoded.width();
    const int h = decoded.height();
    QByteArray bytes;
    // Four bytes per pixel: a 32x32 icon gives 4096 bytes.
    bytes.reserve(static_cast<qsizetype>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(decoded.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const QRgb px = line[x];
            bytes.append(static_cast<char>(px & 0xFF)); // blue
            bytes.append(static_cast<char>((px >> 8) & 0xFF)); // green
            bytes.append(static_cast<char>((px >> 16) & 0xFF)); // red
            bytes.append(static_cast<char>((px >> 24) & 0xFF)); // alpha
        }
    }
    // The tray reads these bytes as ARGB32 words (blue in the lowest byte),
    // the order in which they were written.
    QImage image(reinterpret_cast<const uchar *>(bytes.constData()), w, h, w * 4,
                 QImage::Format_ARGB32);
    // The constructor above only borrows the buffer of `bytes`, which is freed on return; copy()
    // gives the image its own pixels.
    return image.copy();
}

App::App(QObject *parent) : QObject(parent)
{
    // The queue delivers each batch to handle_actions on this object's thread.
    queue_ = std::make_shared<ActionQueue>(
        this, [this](std::vector<std::any> &batch) { handle_actions(batch); });
    // The model's sink keeps only a weak pointer. A worker that posts after the queue is gone
    // finds nothing to lock, and its action is dropped instead of reaching a freed queue.
    std::weak_ptr<ActionQueue> weak = queue_;
    // Worker reports are wrapped in std::any so they share one queue with menu events; AppData's
    // std::any overload picks them back out.
    data_ = std::make_unique<AppData>([weak](TaskTag tag) {
        if (auto q = weak.lock()) {
            q->post(std::any(tag));
        }
    });
    context_ = new AppContext(data_.get(), this);

    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Ziruduz/app/App.qml")));
    const auto roots = engine_->rootObjects();
    if (!roots.isEmpty()) {
        window_ = qobject_cast<QWindow *>(roots.first());
    }
    // startup_failure does not return, so window_ is non-null from here on.
    if (window_ == nullptr) {
        startup_failure(QStringLiteral("Failed to build the main window from its design"));
    }
    // The filter receives the window's close event, and eventFilter turns it into a hide.
    window_->installEventFilter(this);
    // When the design has a node list, the list reads the model through context_ and its timers
    // come back through handle_timer.
    if (auto *list = qobject_cast<NodeList *>(find_item(root(), QStringLiteral("node_list")))) {
        list->set_context(context_);
        connect(list, &NodeList::timer_fired, this, [this](quint64 id) { handle_timer(id); });
    }

    // A one-shot timer: handle_startup starts it, and handle_timer recognises it by kStartupTimer.
    startup_qtimer_.setSingleShot(true);
    startup_qtimer_.setTimerType(Qt::PreciseTimer);
    connect(&startup_qtimer_, &QTimer::timeout, this, [this] { handle_timer(kStartupTimer); });
}

App::~App() = default;

QQuickItem *App::root() const
{
    // Null when window_ is gone or is not a Quick window.
    auto *quick = qobject_cast<QQuickWindow *>(window_.data());
    return quick != nullptr ? quick->contentItem() : nullptr;
}

bool App::eventFilter(QObject *watched, QEvent *event)
{
    // Only the close of the main window is handled here; every other event goes on to the default
    // filter.
    if (event->type() == QEvent::Close && watched == window_) {
        // Ignoring the event and returning true keeps the window from being closed.
        event->ignore();
        // Remembered so the tray's Open can show the window again.
        hidden_window_ = window_;
        if (tray_ != nullptr && have_tray()) {
            window_->hide();
        } else {
            // Without a tray a hidden window could never be shown again.
            ZIRUDUZ_LOG("no system tray: closing the window ends the application");
            QCoreApplication::exit(0);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void App::handle_startup()
{
    // Until it is re-armed below, no timer id counts as the start-up timer.
    startup_timer_.reset();

    const std::string home = plat::home_dir();
    if (home.empty()) {
        startup_failure(QStringLiteral(
            "Unable to determine USERPROFILE directory: neither USERPROFILE nor HOME is set"));
    }
    if (!text::is_valid_utf8(home)) {
        startup_failure(QStringLiteral(
            "Unable to determine USERPROFILE directory: environment variable was not valid text"));
    }
    const std::string rc_path = home + "/.ziradova";
    Config::ReadFailure failure;
    // On a read or parse failure the nodes stay as they were, and start-up goes on with them.
    if (std::optional<Config> config = Config::parse_file(rc_path, &failure)) {
        // The knock client warns too, on every knock; this says it once.
        if (config->readable_by_others)
            ZIRUDUZ_LOG("warning: the rc file " + rc_path + " is readable by other users");
        data_->nodes = Node::from_config(*config);
    } else {
        // An empty window alone would not tell the user why.
        ZIRUDUZ_LOG(Config::describe(rc_path, failure));
    }
    // Called on both paths, so the views rebuild from whatever nodes the model now holds.
    context_->nodes_replaced();

    startup_timer_ = kStartupTimer;
    // About 100 ms later the timer calls handle_timer(kStartupTimer), which opens the nodes marked
    // auto_open; the precise timer type keeps that delay close to 100 ms.
    startup_qtimer_.start(100);

    // Built last, so a failure here ends the process only after the rc file has been read and any
    // problem logged.
    build_tray();
}

void App::build_tray()
{
    const QString path = resource_dir() + QStringLiteral("/pngs/app_icon32x32.png");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        startup_failure(QStringLiteral("Failed to read icon %1: %2").arg(path, file.errorString()));
    }
    const QByteArray png = file.readAll();
    // The read is checked as well as the open, so a file that opens but fails during the read also
    // ends start-up.
    if (file.error() != QFileDevice::NoError) {
        startup_failure(QStringLiteral("Failed to read icon %1: %2").arg(path, file.errorString()));
    }
    QString error;
    const QImage image = tray_image_from_png(png, &error);
    if (image.isNull()) {
        startup_failure(QStringLiteral("Failed to decode icon %1: %2").arg(path, error));
    }
    const QIcon icon(QPixmap::fromImage(image));
    if (icon.isNull()) {
        startup_failure(
            QStringLiteral("Failed to open icon: the image of %1 was refused").arg(path));
    }

    menu_ = new QMenu();
    // Every menu choice is posted as a MenuEvent that carries the action's object name, and
    // handle_actions compares that name with open_id_ and quit_id_. About is also shown directly
    // through its own signal.
    connect(menu_, &QMenu::triggered, this,
            [this](QAction *action) { post(std::any(MenuEvent{action->objectName()})); });

    auto *quit = new QAction(QStringLiteral("Quit"), menu_);
    auto *open = new QAction(QStringLiteral("Open"), menu_);
    quit->setObjectName(QStringLiteral("menu-item-quit"));
    open->setObjectName(QStringLiteral("menu-item-open"));
    open_id_ = open->objectName();
    quit_id_ = quit->objectName();

    auto *about = new QAction(QStringLiteral("About Ziruduz"), menu_);
    about->setObjectName(QStringLiteral("menu-item-about"));
    // AboutRole lets the platform move this entry into its own application menu where it has one.
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { show_about(); });

    menu_->addAction(about);
    menu_->addSeparator();
    menu_->addAction(open);
    menu_->addAction(quit);

    // Setting tray_ is what lets eventFilter hide the window on close instead of quitting.
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(QStringLiteral("Ziruduz - A simple Spa client"));
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [](QSystemTrayIcon::ActivationReason reason) {
        ZIRUDUZ_LOG(std::string("tray icon ") + reason_text(reason) + " clicked");
    });
    if (!have_tray()) {
        ZIRUDUZ_LOG("no system tray available: the window stays the only way in, and closing "
                    "it ends the application");
    }
    // Shown even without a tray; in that case eventFilter quits on close because have_tray() is
    // false.
    tray_->show();
}

void App::show_about()
{
    QMessageBox::about(nullptr, QStringLiteral("About Ziruduz"),
                       QStringLiteral("Ziruduz\nA simple Spa client\n"
                                      "Copyright (c) the Ziruduz developers"));
}

void App::handle_actions(std::vector<std::any> &batch)
{
    // No design defines a view `image`: the lookup finds nothing.
    if (QQuickItem *image = find_item(root(), QStringLiteral("image"));
        image != nullptr && image->property("pressed").toBool()) {
        ZIRUDUZ_LOG("view down...");
    }

    // The model sees the whole batch first, in posting order, and the context is notified once per
    // batch rather than once per action.
    data_->handle_actions(std::span<const std::any>(batch.data(), batch.size()));
    context_->changed();

    for (const std::any &action : batch) {
        const auto *menu = std::any_cast<MenuEvent>(&action);
        // Values that are not menu events, such as worker reports, are skipped here.
        if (menu == nullptr) {
            continue;
        }
        if (menu->item_id == open_id_) {
            // hidden_window_ is set only by a close, so Open chosen before any close does nothing.
            if (hidden_window_ != nullptr) {
                hidden_window_->show();
                hidden_window_->raise();
                hidden_window_->requestActivate();
            }
        } else if (menu->item_id == quit_id_) {
            // This ends the event loop; app_main then hides the tray and ends the process.
            QCoreApplication::exit(0);
        }
    }

    // Nor a button `stop`.
    if (QQuickItem *stop = find_item(root(), QStringLiteral("stop"));
        stop != nullptr && stop->property("clicked").toBool()) {
        as_connector(find_item(root(), QStringLiteral("connector"))).stop_animation();
    }
}

void App::handle_timer(TimerId timer)
{
    auto *node_list = find_item(root(), QStringLiteral("node_list"));
    // Matched only while startup_timer_ holds the id that handle_startup armed.
    if (startup_timer_ && *startup_timer_ == timer) {
        if (auto *list = qobject_cast<NodeList *>(node_list)) {
            for (std::size_t i = 0; i < data_->nodes.size(); ++i) {
                // Each node is set open or closed by its own auto_open flag; a node whose
                // auto_open is 0 is set closed.
                list->set_opened(*data_, data_->nodes[i].auto_open != 0, i);
            }
        }
        // No design places a connector under this id: nothing happens.
        as_connector(find_item(root(), QStringLiteral("connector"))).animate();
        return;
    }
    // Every other id belongs to the node list.
    as_node_list(node_list).handle_timer(timer, *data_);
}

int app_main(int argc, char **argv)
{
    // Knocks run on workers: a stanza without its keys must fail its knock,
    // never wait on a terminal the application was started from.
    plat::disable_console();
    // Qt's log lines carry their source file and line.
    qSetMessagePattern(QStringLiteral("%{file}:%{line}: %{message}"));
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ziruduz"));
    // Closing the last window must not end the loop, because eventFilter decides whether a close
    // hides or quits.
    QApplication::setQuitOnLastWindowClosed(false);

    // Must come before App's constructor, which loads App.qml.
    register_designs();

    auto *app = new App(&qapp);
    // Run before exec, so a start-up failure ends the process before the event loop starts; the
    // start-up timer and queued actions run once exec begins.
    app->handle_startup();
    const int status = QApplication::exec();
    // Knocks and checks still running are cut off, waiting tasks dropped:
    // the workers are not joined. A knock's file in flight is undone on the
    // way out (Quit, or the window's close without a tray).
    if (app->tray() != nullptr) {
        app->tray()->hide();
    }
    // Passes on the status that exec returned, 0 for both Quit and a close without a tray.
    end_process(status);
}

} // namespace ziruduz
