// Records what the core writes to the toolkit's log, with source positions.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <QtCore/QtGlobal>
#include <QtCore/QString>

namespace testing_support {

struct LogLine {
    QtMsgType type;
    std::string text;
    std::string file;
    int line;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    std::vector<std::string> texts() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);
    QtMessageHandler previous_;
};

} // namespace testing_support
