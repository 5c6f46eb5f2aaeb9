// The model as the widgets see it: AppData behind a QObject, and a list
// model of its nodes that the node list's ListView draws.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>

#include <vector>

#include "app_data.h"

namespace ziruduz {

class NodeModel;

// Hands AppData (owned elsewhere, main thread only) to the widget tree.
class AppContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *model READ model CONSTANT)

public:
    explicit AppContext(AppData *data, QObject *parent = nullptr);
    ~AppContext() override;

    AppData *data() const { return data_; }
    QObject *model() const;
    NodeModel *node_model() const { return model_; }

    // After the node list was replaced.
    void nodes_replaced();
    // After port states or open states changed: the cards that differ from
    // what was last shown are drawn again.
    void changed();

private:
    AppData *data_;
    NodeModel *model_;
};

class NodeModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SpoofUser = Qt::UserRole + 1,
        SpaServer,
        AllowIp,
        SpaServerPort,
        Access,
        SpaServerProto,
        AutoOpen,
        PortCount,
        Ports, // list of {text: "tcp/22", state: PortState value}
        Opened, // the switch state last applied to the node
    };

    explicit NodeModel(AppData *data, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset();
    void refresh();

private:
    struct Shown {
        std::vector<PortDetail> ports;
        std::uint8_t opened = 0;
    };
    AppData *data_;
    std::vector<Shown> shown_;
};

// "tcp/22": the protocol as text, a slash and the number.
QString port_text(const PortDetail &port);

} // namespace ziruduz
