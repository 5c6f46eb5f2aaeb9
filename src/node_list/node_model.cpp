/*
 * Exposes the application's nodes to QML as a list model whose rows read straight from AppData.
 * AppContext owns the model and turns the application's notices into model updates. nodes_replaced
 * rebuilds every row, while changed signals only the rows whose ports or opened flag differ from
 * the snapshot kept at the last reset or refresh. Both renumber each node's index to its row.
 */
#include "node_model.h"

#include <QtCore/QVariantMap>

namespace ziruduz {

// The model is a child of the context, so it lives as long as the context; the data pointer is
// borrowed and is not deleted here.
AppContext::AppContext(AppData *data, QObject *parent)
    : QObject(parent), data_(data), model_(new NodeModel(data, this))
{}

AppContext::~AppContext() = default;

QObject *AppContext::model() const { return model_; }

void AppContext::nodes_replaced() { model_->reset(); }

void AppContext::changed() { model_->refresh(); }

QString port_text(const PortDetail &port)
{
    // The port's protocol text, a slash, then the port number.
    return QStringLiteral("%1/%2").arg(QString::fromLatin1(to_text(port.proto))).arg(port.port);
}

NodeModel::NodeModel(AppData *data, QObject *parent) : QAbstractListModel(parent), data_(data) {}

int NodeModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no row has children, and there are no rows without data.
    if (parent.isValid() || data_ == nullptr) {
        return 0;
    }
    return static_cast<int>(data_->nodes.size());
}

QVariant NodeModel::data(const QModelIndex &index, int role) const
{
    // Rows outside the current node list give an empty value instead of reading past the vector.
    if (data_ == nullptr || !index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= data_->nodes.size()) {
        return {};
    }
    const Node &node = data_->nodes[static_cast<std::size_t>(index.row())];
    switch (role) {
    case SpoofUser: return QString::fromStdString(node.spoof_user);
    case SpaServer: return QString::fromStdString(node.spa_server);
    case AllowIp: return QString::fromStdString(node.allow_ip);
    case SpaServerPort: return QString::fromStdString(node.spa_server_port);
    case Access: return QString::fromStdString(node.access);
    case SpaServerProto: return QString::fromStdString(node.spa_server_proto);
    // The flags are stored as integers; any non-zero value reads as true.
    case AutoOpen: return node.auto_open != 0;
    case Opened: return node.opened != 0;
    case PortCount: return static_cast<int>(node.ports.size());
    case Ports: {
        // Each port becomes a map with its display text and its state as an integer, which the
        // delegate reads per port row.
        QVariantList list;
        list.reserve(static_cast<qsizetype>(node.ports.size()));
        for (const PortDetail &p : node.ports) {
            QVariantMap row;
            row.insert(QStringLiteral("text"), port_text(p));
            row.insert(QStringLiteral("state"), static_cast<int>(p.state));
            list.append(row);
        }
        return list;
    }
    default: return {};
    }
}

QHash<int, QByteArray> NodeModel::roleNames() const
{
    // These names are what the card delegates use to read each role.
    return {
        {SpoofUser, "spoof_user"}, {SpaServer, "spa_server"},
        {AllowIp, "allow_ip"},     {SpaServerPort, "spa_server_port"},
        {Access, "access"},        {SpaServerProto, "spa_server_proto"},
        {AutoOpen, "auto_open"},   {PortCount, "port_count"},
        {Ports, "ports"},          {Opened, "opened"},
    };
}

void NodeModel::reset()
{
    beginResetModel();
    // The snapshot is rebuilt in step with the rows, so the next refresh compares against exactly
    // what the view was just given.
    shown_.clear();
    if (data_ != nullptr) {
        for (std::size_t i = 0; i < data_->nodes.size(); ++i) {
            data_->nodes[i].index = i;
            shown_.push_back(Shown{data_->nodes[i].ports, data_->nodes[i].opened});
        }
    }
    endResetModel();
}

void NodeModel::refresh()
{
    if (data_ == nullptr) {
        return;
    }
    // A change in node count cannot be described row by row, so the whole model is reset instead.
    if (shown_.size() != data_->nodes.size()) {
        reset();
        return;
    }
    // Only cards whose ports or open state changed are drawn again, so an
    // idle window does no work.
    for (std::size_t i = 0; i < data_->nodes.size(); ++i) {
        data_->nodes[i].index = i;
        QList<int> roles;
        // Example: when one port's state changes between probes, only Ports is marked for that
        // row, and Opened stays untouched unless it changed too.
        if (shown_[i].ports != data_->nodes[i].ports) {
            shown_[i].ports = data_->nodes[i].ports;
            roles.append(Ports);
        }
        if (shown_[i].opened != data_->nodes[i].opened) {
            shown_[i].opened = data_->nodes[i].opened;
            roles.append(Opened);
        }
        if (!roles.isEmpty()) {
            // Each changed row is signalled on its own with just the roles that changed.
            const QModelIndex at = index(static_cast<int>(i));
            emit dataChanged(at, at, roles);
        }
    }
}

} // namespace ziruduz
