// The node list: one card per node with its six values, the switches' first
// state, opening and closing with the 55 s timers and their log lines, the
// fold button's port area, and a click on a port icon.
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "config.h"
#include "node_list.h"
#include "node_model.h"
#include "port_list.h"
#include "toggle_button.h"
#include "ui_fixture.h"
#include "widget_lookup.h"

namespace ziruduz::test {
namespace {

// A window 1000 px tall, so all three cards of NodeListTest fit and are built at once.
const QString kListWindow = QStringLiteral(R"(
Window {
    width: 400; height: 1000
    color: "#30124F"
    NodeList { objectName: "nodes"; anchors.fill: parent }
}
)");

// Returns "<missing>" when the path does not resolve, so a lookup that fails shows up as a
// mismatched text in the expectation.
QString text_at(QQuickItem *card, std::initializer_list<QString> path)
{
    QQuickItem *label = find_path(card, path);
    return label != nullptr ? label->property("text").toString() : QStringLiteral("<missing>");
}

// The node list of `window_qml` (found under `list_name`) over a model of
// `nodes` whose pool only records.
class NodeListWindow : public ::testing::Test {
protected:
    // The posting callback only appends each TaskTag to posted, and the port-check callback always
    // answers Connected; nodes_replaced is called before the window is built, so the list sees the
    // nodes as soon as it gets the context, and the two frames after initialization let the cards
    // lay out before any lookup.
    void show(std::vector<Node> nodes, const QString &window_qml, const QString &list_name)
    {
        pool = std::make_shared<RecordingPool>();
        data = std::make_unique<AppData>(
            [this](TaskTag t) { posted.push_back(t); }, pool, [](const Node &) { return 0; },
            [](const std::string &, std::uint64_t) { return PortState::Connected; });
        data->nodes = std::move(nodes);
        context = std::make_unique<AppContext>(data.get());
        context->nodes_replaced();
        win = std::make_unique<QmlWindow>(window_qml);
        ASSERT_TRUE(win->errors().isEmpty()) << win->errors().toStdString();
        list = qobject_cast<NodeList *>(find_item(win->root(), list_name));
        ASSERT_NE(list, nullptr);
        list->set_context(context.get());
        ASSERT_TRUE(wait_for([&] { return list->initialized(); }));
        win->wait_frames(2);
    }
    // The window goes before the context because the list holds a raw pointer to it; data,
    // declared earlier, is destroyed after both.
    void TearDown() override
    {
        win.reset();
        context.reset();
    }

    // Null when the card is not built, for instance when it is scrolled out of a long list.
    ToggleButton *toggle_of(std::uint64_t i) const
    {
        return qobject_cast<ToggleButton *>(
            find_path(list->card(i), {QStringLiteral("button"), QStringLiteral("toggle_button")}));
    }
    // Clicks the centre of the item in scene coordinates; the assertion stops a click that would
    // land outside the window and hit nothing.
    void click(QQuickItem *item) const
    {
        ASSERT_NE(item, nullptr);
        const QPoint at =
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        ASSERT_TRUE(QRect(QPoint(0, 0), win->window()->size()).contains(at)) << "not in view";
        QTest::mouseClick(win->window(), Qt::LeftButton, {}, at);
    }

    std::shared_ptr<RecordingPool> pool;
    std::vector<TaskTag> posted;
    std::unique_ptr<AppData> data;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QmlWindow> win;
    NodeList *list = nullptr;
};

class NodeListTest : public NodeListWindow {
protected:
    void SetUp() override
    {
        ZIRUDUZ_REQUIRE_DISPLAY();
        // Three nodes: web with three ports, db with none, and lab with one port and a trailing 0,
        // which the first-draw test shows leaves its switch off.
        show({make_node("web", "tcp/22,udp/53,tcp/443"), make_node("db", ""),
              make_node("lab", "tcp/8080", 0)},
             kListWindow, QStringLiteral("nodes"));
    }

    // Checks only that i has a timer id, then takes the list's newest direct QTimer child, so it
    // is right only just after that node's timer was started.
    QTimer *timer_for(std::uint64_t i) const
    {
        auto it = list->timers().find(i);
        if (it == list->timers().end()) {
            return nullptr;
        }
        // The list's timers are its QTimer children; the newest is last.
        const auto timers = list->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        return timers.isEmpty() ? nullptr : timers.back();
    }
    // Counts the knocks handed to the pool; port checks are other tags.
    std::size_t knocks_queued() const
    {
        std::size_t n = 0;
        for (const TaskTag &t : pool->tags) {
            n += std::holds_alternative<CallZiruduZommand>(t) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(NodeListTest, OneCardPerNodeWithItsSixValues)
{
    // Each card must show its node's index, and each of the six labels the matching Node field as
    // written.
    for (std::uint64_t i = 0; i < data->nodes.size(); ++i) {
        SCOPED_TRACE(i);
        QQuickItem *card = list->card(i);
        ASSERT_NE(card, nullptr);
        const Node &n = data->nodes[i];
        EXPECT_EQ(n.index, i);
        struct Label {
            std::initializer_list<QString> path;
            std::string expected;
        };
        const Label labels[] = {
            {{"node_first", "spoof_user", "value"}, n.spoof_user},
            {{"node_first", "spa_server", "value"}, n.spa_server},
            {{"node_second", "allow_ip", "value"}, n.allow_ip},
            {{"node_second", "spa_server_port", "value"}, n.spa_server_port},
            {{"node_three", "access", "value", "value"}, n.access},
            {{"node_three", "spa_server_proto", "value"}, n.spa_server_proto},
        };
        for (const Label &l : labels) {
            EXPECT_EQ(text_at(card, l.path).toStdString(), l.expected);
        }
        EXPECT_EQ(text_at(card, {"node_first", "spoof_user", "key"}), "Spoof User");
        EXPECT_EQ(text_at(card, {"node_three", "access", "key"}), "Access");
    }
    // Only three nodes exist, so asking for a fourth card gives null.
    EXPECT_EQ(list->card(3), nullptr);
}

TEST_F(NodeListTest, FirstDrawSetsSwitchesFromAutoOpenWithoutOpeningNodes)
{
    EXPECT_TRUE(toggle_of(0)->open_on());
    EXPECT_TRUE(toggle_of(1)->open_on());
    EXPECT_FALSE(toggle_of(2)->open_on());
    // Drawing opens nothing: that is the start-up timer's job.
    EXPECT_TRUE(list->timers().empty());
    EXPECT_TRUE(pool->tags.empty());
}

TEST_F(NodeListTest, SwitchOffAndOnStopsAndStartsTheTimerWithItsLogLines)
{
    LogCapture log;
    // Opening node 1 logs once, starts a repeating 55 000 ms timer, sets opened to 1 and queues
    // one knock; db has no ports, so no port check is queued.
    list->set_opened(*data, true, 1);
    EXPECT_EQ(log.lines(), QStringList{"start_timer for 1"});
    ASSERT_EQ(list->timers().count(1), 1u);
    QTimer *timer = timer_for(1);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 55000);
    EXPECT_EQ(timer->isSingleShot(), false);
    EXPECT_EQ(data->nodes[1].opened, 1);
    EXPECT_EQ(knocks_queued(), 1u);

    // The switch is on (first draw), so a press turns it off.
    log.clear();
    click(toggle_of(1));
    // The click goes through the widget's action handling, so the log is awaited rather than read
    // at once.
    ASSERT_TRUE(wait_for([&] { return log.lines().size() == 2; }));
    EXPECT_EQ(log.lines(), (QStringList{"stop_timer for 1", "closed for 1"}));
    EXPECT_TRUE(list->timers().empty());
    EXPECT_EQ(data->nodes[1].opened, 0);
    // Closing stops the timer without queuing another knock: the count stays at the single one
    // from opening.
    EXPECT_EQ(knocks_queued(), 1u);

    log.clear();
    click(toggle_of(1));
    ASSERT_TRUE(wait_for([&] { return log.lines().size() == 1; }));
    EXPECT_EQ(log.lines(), QStringList{"start_timer for 1"});
    EXPECT_EQ(list->timers().count(1), 1u);
    EXPECT_EQ(data->nodes[1].opened, 1);
}

TEST_F(NodeListTest, OpeningAnOpenNodeRestartsItsSchedule)
{
    LogCapture log;
    list->set_opened(*data, true, 0);
    // The id is kept to check that reopening gives the node a new timer instead of keeping the old
    // one.
    const TimerId first = list->timers().at(0);
    const std::size_t tasks = pool->tags.size();
    list->set_opened(*data, true, 0);
    EXPECT_EQ(log.lines(),
              (QStringList{"start_timer for 0", "stop_timer for 0", "start_timer for 0"}));
    ASSERT_EQ(list->timers().size(), 1u);
    EXPECT_NE(list->timers().at(0), first);
    // Three port checks again; the knock is queued behind the one in flight.
    EXPECT_EQ(pool->tags.size(), tasks + 3);
    // The replaced QTimer is no longer a child of the list: only one timer object remains.
    EXPECT_EQ(list->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(NodeListTest, OutOfRangeAndClosedNodes)
{
    LogCapture log;
    // Node 3 is out of range: nothing is logged and no timer is made.
    list->set_opened(*data, true, 3);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(list->timers().empty());
    // Closing a node that was never opened still logs "closed for 2" but queues no task.
    list->set_opened(*data, false, 2);
    EXPECT_EQ(log.lines(), QStringList{"closed for 2"});
    EXPECT_TRUE(pool->tags.empty());
}

TEST_F(NodeListTest, TimerRunsTheNodesTaskAgain)
{
    list->set_opened(*data, true, 2);
    const TimerId id = list->timers().at(2);
    const std::size_t tasks = pool->tags.size();
    LogCapture log;
    // A known timer id logs OnTimer and runs node 2's work again; lab has one port, hence one more
    // pool task.
    NodeListRef(list).handle_timer(id, *data);
    EXPECT_EQ(log.lines(), QStringList{"OnTimer for item_id = 2"});
    // One port check, and the knock queued behind the one in flight.
    EXPECT_EQ(pool->tags.size(), tasks + 1);
    ASSERT_EQ(data->queue.size(), 1u);
    EXPECT_EQ(data->queue.front(), TaskTag(CallZiruduZommand{2}));

    log.clear();
    // An unknown id, an empty ref and a ref to a widget that is not a NodeList are each ignored
    // without a log line.
    NodeListRef(list).handle_timer(id + 1000, *data);
    NodeListRef().handle_timer(id, *data);
    NodeListRef(toggle_of(0)).handle_timer(id, *data);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(NodeListTest, FoldButtonShowsPortAreaSizedToThePorts)
{
    struct Case {
        std::uint64_t node;
        double height;
    };
    // The area is 50 px per port: web with 3 ports gives 150, db with none 0, lab with one 50.
    const Case cases[] = {{0, 150.0}, {1, 0.0}, {2, 50.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        QQuickItem *card = list->card(c.node);
        QQuickItem *area = find_path(card, {QStringLiteral("check_ports")});
        ASSERT_NE(area, nullptr);
        EXPECT_FALSE(area->isVisible());
        click(find_path(card, {QStringLiteral("expand_ports")}));
        ASSERT_TRUE(wait_for([&] { return area->isVisible(); }));
        EXPECT_DOUBLE_EQ(area->height(), c.height);
        click(find_path(card, {QStringLiteral("expand_ports")}));
        ASSERT_TRUE(wait_for([&] { return !area->isVisible(); }));
        // Hiding the area keeps its height; only its visibility changes.
        EXPECT_DOUBLE_EQ(area->height(), c.height);
        // Showing it again sets the same height again.
        click(find_path(card, {QStringLiteral("expand_ports")}));
        ASSERT_TRUE(wait_for([&] { return area->isVisible(); }));
        EXPECT_DOUBLE_EQ(area->height(), c.height);
    }
}

TEST_F(NodeListTest, SwitchActionWinsOverFoldActionOfTheSameCard)
{
    QQuickItem *card = list->card(0);
    QQuickItem *fold = find_path(card, {QStringLiteral("expand_ports")});
    // Both actions belong to card 0; the toggle's Opening is handled and the fold's is not, so the
    // node opens and the port area stays hidden.
    const WidgetActions batch{
        WidgetAction{fold, 0, kFoldButtonActionType, static_cast<int>(FoldButtonAction::Opening)},
        WidgetAction{toggle_of(0), 0, kToggleButtonActionType,
                     static_cast<int>(ToggleButtonAction::Kind::Opening)}};
    LogCapture log;
    list->handle_actions(batch);
    EXPECT_EQ(log.lines(), QStringList{"start_timer for 0"});
    EXPECT_FALSE(find_path(card, {QStringLiteral("check_ports")})->isVisible());
}

TEST_F(NodeListTest, PortRowsShowTextAndExactlyOneIconPerState)
{
    data->nodes[0].ports[0].state = PortState::Connecting;
    data->nodes[0].ports[1].state = PortState::Connected;
    data->nodes[0].ports[2].state = PortState::Disconnected;
    // changed() pushes the new port states from the model to the view.
    context->changed();
    QQuickItem *card = list->card(0);
    click(find_path(card, {QStringLiteral("expand_ports")}));
    win->wait_frames(2);
    QQuickItem *rows = find_path(card, {QStringLiteral("check_ports"), QStringLiteral("port_list"),
                                        QStringLiteral("port_list")});
    ASSERT_NE(rows, nullptr);
    // Searches the port list's content item for the child whose item_id is k and whose objectName
    // is "Row", skipping any other children of the view.
    auto row_at = [&](int k) -> QQuickItem * {
        auto *content = rows->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *r : content->childItems()) {
            if (r->property("item_id").toInt() == k && r->objectName() == "Row") {
                return r;
            }
        }
        return nullptr;
    };
    struct Case {
        int port;
        const char *text;
        const char *shown;
    };
    const Case cases[] = {{0, "tcp/22", "state_connecting"},
                          {1, "udp/53", "state_connected"},
                          {2, "tcp/443", "state_disconnected"}};
    // Every row holds all four icons; the loop checks that only the one matching the row's state
    // is visible.
    const char *icons[] = {"state_connected", "state_disconnected", "state_silent",
                           "state_connecting"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        QQuickItem *row = row_at(c.port);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(text_at(row, {"port"}).toStdString(), c.text);
        for (const char *icon : icons) {
            QQuickItem *item = find_item(row, QString::fromLatin1(icon));
            ASSERT_NE(item, nullptr) << icon;
            EXPECT_EQ(item->isVisible(), std::string(icon) == c.shown) << icon;
        }
    }

    // A click on the visible icon marks the port Connecting and queues its
    // re-check under the check's tag.
    pool->tags.clear();
    click(find_item(row_at(1), QStringLiteral("state_connected")));
    ASSERT_TRUE(wait_for([&] { return data->nodes[0].ports[1].state == PortState::Connecting; }));
    ASSERT_EQ(pool->tags.size(), 1u);
    // The re-check is queued as CheckHealth for node 0, port 1, with state Silent.
    EXPECT_EQ(pool->tags[0], TaskTag(CheckHealth{0, 1, PortState::Silent}));
    ASSERT_TRUE(wait_for(
        [&] { return find_item(row_at(1), QStringLiteral("state_connecting"))->isVisible(); }));

    // The queued re-check posts its result; the model stores it and the row
    // shows it.
    pool->works[0](pool->tags[0]);
    ASSERT_FALSE(posted.empty());
    data->handle_action(posted.back());
    context->changed();
    EXPECT_EQ(data->nodes[0].ports[1].state, PortState::Connected);
    ASSERT_TRUE(wait_for(
        [&] { return find_item(row_at(1), QStringLiteral("state_connected"))->isVisible(); }));
}

TEST_F(NodeListTest, PortStateChangeKeepsTheRowsAndSetsTheirState)
{
    // Every knock moves each port to Connecting and back to its result: the
    // rows, each with four shader icons, must take the new state in place,
    // not be built again.
    QQuickItem *rows =
        find_path(list->card(0), {QStringLiteral("check_ports"), QStringLiteral("port_list"),
                                  QStringLiteral("port_list")});
    ASSERT_NE(rows, nullptr);
    // QPointer becomes null when its row is deleted, which is how a rebuilt row is detected.
    std::vector<QPointer<QQuickItem>> before;
    for (QQuickItem *r : rows->property("contentItem").value<QQuickItem *>()->childItems()) {
        if (r->objectName() == "Row") {
            before.emplace_back(r);
        }
    }
    ASSERT_FALSE(before.empty());
    for (PortState s : {PortState::Connecting, PortState::Disconnected}) {
        SCOPED_TRACE(static_cast<int>(s));
        for (PortDetail &p : data->nodes[0].ports) {
            p.state = s;
        }
        context->changed();
        win->wait_frames(2);
        // Flushes deleteLater calls, so a row scheduled for deletion is really gone before the
        // QPointers are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<QQuickItem> &row : before) {
            ASSERT_FALSE(row.isNull()) << "a row was built again";
            EXPECT_EQ(row->property("port_state").toInt(), static_cast<int>(s));
        }
    }
}

TEST_F(NodeListTest, ClickForAPortThatIsNotThereDoesNothing)
{
    auto *ports = qobject_cast<PortList *>(
        find_path(list->card(0), {QStringLiteral("check_ports"), QStringLiteral("port_list")}));
    ASSERT_NE(ports, nullptr);
    struct Case {
        qulonglong node;
        std::uint64_t port;
    };
    // Port 3 of node 0 does not exist (web has ports 0 to 2), and node 3 does not exist at all.
    const Case cases[] = {{0, 3}, {3, 0}};
    for (const Case &c : cases) {
        ports->set_node_index(c.node);
        ports->handle_actions(WidgetActions{WidgetAction{ports, c.port, kButtonActionType, 1}});
    }
    // Neither action queues a task or marks any port Connecting; all stay Silent.
    EXPECT_TRUE(pool->tags.empty());
    for (const PortDetail &p : data->nodes[0].ports) {
        EXPECT_EQ(p.state, PortState::Silent);
    }
}

// Ten nodes in the application's own 400 x 550 window: more cards than the
// view holds, so the list drops the cards scrolled out and builds them again.
class LongNodeListTest : public NodeListWindow {
protected:
    static constexpr std::uint64_t kNodes = 10;

    void SetUp() override
    {
        ZIRUDUZ_REQUIRE_DISPLAY();
        std::vector<Node> nodes;
        for (std::uint64_t i = 0; i < kNodes; ++i) {
            nodes.push_back(make_node("node" + std::to_string(i), "tcp/22,udp/53"));
        }
        // App {} is the application's own window, whose list is named "node_list".
        show(std::move(nodes), QStringLiteral("App {}"), QStringLiteral("node_list"));
        ASSERT_EQ(win->window()->size(), QSize(400, 550));
        ASSERT_NE(list->card(0), nullptr);
        // If the last card were built, every card would fit and none would be dropped and rebuilt,
        // so the test would prove nothing.
        ASSERT_EQ(list->card(kNodes - 1), nullptr) << "all cards fit: nothing is built again";
    }

    // Reads the knob position from the switch's "open" property; -1 when the switch or its
    // background is missing, so that case differs from both 0 and 1.
    double knob_of(std::uint64_t i) const
    {
        QQuickItem *draw_bg = find_item(toggle_of(i), QStringLiteral("draw_bg"));
        return draw_bg != nullptr ? draw_bg->property("open").toDouble() : -1.0;
    }
    // Scrolls to one end; the card at the other end is dropped.
    void scroll(const char *method, std::uint64_t dropped) const
    {
        // Calls the ListView method by name through the meta-object, then waits until the card at
        // the far end is gone, proving the scroll happened.
        QQuickItem *view = find_path(list, {QStringLiteral("node_list")});
        ASSERT_NE(view, nullptr);
        QMetaObject::invokeMethod(view, method);
        ASSERT_TRUE(wait_for([&] { return list->card(dropped) == nullptr; }));
        win->wait_frames(2);
    }
    // At the end, card 1 is dropped by default; card 0 stays, being the current item.
    void scroll_to_end(std::uint64_t dropped = 1) const { scroll("positionViewAtEnd", dropped); }
    void scroll_to_start() const { scroll("positionViewAtBeginning", kNodes - 1); }

    // The node is closed by a click on its card's switch: its timer stops.
    void click_closes(std::uint64_t i) const
    {
        ASSERT_EQ(list->timers().count(i), 1u);
        // The card's lower end, with its switch, in view.
        QQuickItem *view = find_path(list, {QStringLiteral("node_list")});
        // The mode value 2 is ListView.End, which puts the card's lower end, with its switch, at
        // the bottom of the view.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, static_cast<int>(i)),
                                  Q_ARG(int, 2 /* ListView.End */));
        win->wait_frames(2);
        LogCapture log;
        click(toggle_of(i));
        const QStringList expected{QStringLiteral("stop_timer for %1").arg(i),
                                   QStringLiteral("closed for %1").arg(i)};
        ASSERT_TRUE(wait_for([&] { return log.lines().size() == 2; }));
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(list->timers().count(i), 0u);
        EXPECT_EQ(data->nodes[i].opened, 0);
        // The rebuilt card's switch must follow the node closing too.
        EXPECT_FALSE(toggle_of(i)->open_on());
    }
};

TEST_F(LongNodeListTest, CardBuiltAgainShowsItsOpenNodeAndPortAreaAndAClickClosesIt)
{
    // Node 1: the list never drops its current item, card 0.
    constexpr std::uint64_t kNode = 1;
    // Opening through the list, not through a click, so only the model and the drawn card carry
    // the state.
    list->set_opened(*data, true, kNode);
    ASSERT_TRUE(toggle_of(kNode)->open_on());
    QQuickItem *card = list->card(kNode);
    click(find_path(card, {QStringLiteral("expand_ports")}));
    ASSERT_TRUE(
        wait_for([&] { return find_path(card, {QStringLiteral("check_ports")})->isVisible(); }));

    // Scrolling until node 1's card is dropped, then back, forces it to be built again from the
    // model.
    scroll_to_end(kNode);
    scroll_to_start();

    // At once: the clock stands still, so a transition would still show
    // the knob on the left.
    ASSERT_NE(toggle_of(kNode), nullptr);
    EXPECT_TRUE(toggle_of(kNode)->open_on());
    // Read at once: the knob must already be at 1.0, not on its way from 0.
    EXPECT_DOUBLE_EQ(knob_of(kNode), 1.0);
    card = list->card(kNode);
    QQuickItem *area = find_path(card, {QStringLiteral("check_ports")});
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->isVisible());
    // Two ports at 50 px each give 100 px.
    EXPECT_DOUBLE_EQ(area->height(), 100.0);
    EXPECT_TRUE(find_path(card, {QStringLiteral("expand_ports")})->property("open").toBool());
    // A closed node's card built again shows its switch off.
    ASSERT_NE(toggle_of(2), nullptr);
    EXPECT_FALSE(toggle_of(2)->open_on());
    EXPECT_DOUBLE_EQ(knob_of(2), 0.0);

    click_closes(kNode);
}

TEST_F(LongNodeListTest, CardFirstBuiltLaterShowsItsNodesStateAndFollowsIt)
{
    // The start-up timer opens every node; the last card is not built yet.
    for (std::uint64_t i = 0; i < kNodes; ++i) {
        // Opens all ten nodes while the last card has not been built yet.
        list->set_opened(*data, true, i);
    }
    scroll_to_end();
    // The last card is built only now, after scrolling, and must take its node's open state from
    // the model.
    ASSERT_NE(toggle_of(kNodes - 1), nullptr);
    EXPECT_TRUE(toggle_of(kNodes - 1)->open_on());
    EXPECT_DOUBLE_EQ(knob_of(kNodes - 1), 1.0);
    EXPECT_TRUE(toggle_of(kNodes - 2)->open_on());
    click_closes(kNodes - 1);

    // Opened while its card is shown off: the card follows.
    list->set_opened(*data, true, kNodes - 1);
    ASSERT_TRUE(wait_for([&] { return toggle_of(kNodes - 1)->open_on(); }));
    click_closes(kNodes - 1);
}

// Records the request line of every HTTP request that reaches it.
class RequestRecorder {
public:
    RequestRecorder()
    {
        // A zeroed address with port 0 binds loopback to a free port picked by the system, which
        // getsockname then reports; port_ stays 0 if bind, listen or getsockname fails, and the
        // test checks for that.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ ends run's loop within its 20 ms poll, but a connection that sends no line can
    // hold it for up to 5 s first; the thread is joined before the socket is closed.
    ~RequestRecorder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Returns a copy taken under the lock, since run appends from its own thread.
    QStringList requests() const
    {
        std::lock_guard lock(m_);
        return requests_;
    }

private:
    // Serves one connection at a time: reads until the first CRLF arrives, the peer closes, or 5 s
    // pass without data, answers 404, and records the text before the first CRLF (all of it if
    // none came).
    void run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                continue;
            }
            std::string head;
            char buf[512];
            pollfd q{c, POLLIN, 0};
            while (head.find("\r\n") == std::string::npos && ::poll(&q, 1, 5000) > 0) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                head.append(buf, static_cast<std::size_t>(n));
            }
            static const char reply[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
            (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
            std::lock_guard lock(m_);
            requests_ << QString::fromLatin1(head.substr(0, head.find("\r\n")));
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    QStringList requests_;
    std::thread thread_;
};

// The list is 900 px tall so the two Text items below it stay in view; "plain" uses the labels'
// font, so equal widths mean equal layout.
const QString kMarkupWindow = QStringLiteral(R"(
Window {
    width: 400; height: 1000
    color: "#30124F"
    NodeList { objectName: "nodes"; width: parent.width; height: 900 }
    // The same text laid out as plain text, to measure against.
    Text { objectName: "plain"; y: 900; textFormat: Text.PlainText; font: Dvk.h2_text_bold }
    // A text that does take markup: its image request shows that requests
    // get through, and that the cards' would have arrived by then.
    Text { objectName: "control"; y: 950; textFormat: Text.StyledText }
}
)");

// A value that looks like markup is shown as written: not styled, and no
// image it names is fetched (the tray application fetched such a URL when
// it started).
TEST_F(NodeListWindow, RcValuesThatLookLikeMarkupAreShownAsWritten)
{
    ZIRUDUZ_REQUIRE_DISPLAY();
    RequestRecorder http;
    ASSERT_NE(http.port(), 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(http.port());
    // The server value carries an img tag pointing at the recorder, so a label that parsed markup
    // would fetch card.png.
    const std::string server = "127.0.0.1 <img src=\"" + url.toStdString() + "card.png\">";
    // mkstemp makes a unique file name and opens it; the descriptor is closed at once and the file
    // is written through ofstream, then removed once parsed.
    char tmpl[] = "/tmp/ziruduz-markup-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream rc(tmpl, std::ios::binary);
        rc << "[web]\nSPA_SERVER " << server << "\n"
           << "SPOOF_USER <b>bob</b>\n"
           << "ALLOW_IP <font color=\"red\">10.0.0.1</font>\n"
           << "SPA_SERVER_PORT <i>62201</i>\n"
           << "SPA_SERVER_PROTO <u>udp</u>\n"
           << "ACCESS tcp/22 <img src=\"" << url.toStdString() << "access.png\">\n";
    }
    auto config = Config::parse_file(tmpl);
    std::remove(tmpl);
    ASSERT_TRUE(config);
    show(Node::from_config(*config), kMarkupWindow, QStringLiteral("nodes"));
    // An ASSERT inside show returns only from show, so the fatal failure is checked again here.
    ASSERT_FALSE(HasFatalFailure());
    QQuickItem *card = list->card(0);
    ASSERT_NE(card, nullptr);
    QQuickItem *plain = find_item(win->root(), QStringLiteral("plain"));
    ASSERT_NE(plain, nullptr);
    const Node &n = data->nodes[0];
    struct Label {
        std::initializer_list<QString> path;
        std::string expected;
    };
    const Label labels[] = {
        {{"node_first", "spa_server", "value"}, server},
        {{"node_first", "spoof_user", "value"}, "<b>bob</b>"},
        {{"node_second", "allow_ip", "value"}, "<font color=\"red\">10.0.0.1</font>"},
        {{"node_second", "spa_server_port", "value"}, "<i>62201</i>"},
        {{"node_three", "spa_server_proto", "value"}, "<u>udp</u>"},
        {{"node_three", "access", "value", "value"}, n.access},
    };
    for (const Label &l : labels) {
        SCOPED_TRACE(l.expected);
        QQuickItem *label = find_path(card, l.path);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->property("text").toString().toStdString(), l.expected);
        // Laid out as plain text: every character of the markup takes room.
        plain->setProperty("text", QString::fromStdString(l.expected));
        // Equal widths show the markup was laid out as plain characters and not styled.
        EXPECT_DOUBLE_EQ(label->implicitWidth(), plain->implicitWidth());
    }
    win->wait_frames(2);
    QQuickItem *control = find_item(win->root(), QStringLiteral("control"));
    ASSERT_NE(control, nullptr);
    // The control takes styled text, so its image request proves that requests reach the recorder.
    control->setProperty("text", QStringLiteral("<img src=\"%1control.png\">").arg(url));
    ASSERT_TRUE(wait_for([&] { return !http.requests().isEmpty(); }, 20000))
        << "the control's image was never requested: the check would prove nothing";
    // Only the control's request may appear; a card.png or access.png request would mean a card
    // label fetched its image.
    EXPECT_EQ(http.requests().join(QStringLiteral(", ")).toStdString(),
              "GET /control.png HTTP/1.1");
}

} // namespace
} // namespace ziruduz::test
