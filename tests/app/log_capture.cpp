/*
 * Installs a process-wide Qt message handler while a LogCapture lives, and restores the previous
 * handler on destruction. Each message is appended, with its source file and line, to one global
 * list under a mutex. Because the list is shared, the constructor and clear empty it for every
 * capture.
 */
#include "log_capture.h"

namespace testing_support {

namespace {
std::mutex g_lock;
std::vector<LogLine> g_lines;
} // namespace

LogCapture::LogCapture()
{
    clear();
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(previous_); }

void LogCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A null ctx.file is stored as an empty string.
    g_lines.push_back({type, msg.toStdString(), ctx.file ? ctx.file : "", ctx.line});
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_lines;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> out;
    for (const auto &l : lines())
        out.push_back(l.text);
    return out;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}

} // namespace testing_support
