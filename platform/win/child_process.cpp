// The platform layer on Windows: the child process of run_capture, started
// in a kill-on-close job with only the handles it may inherit.
#include "platform_impl.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace plat {

// ---- child process ------------------------------------------------------

namespace {
// Quotes one argument by the rules CommandLineToArgvW uses, so the child sees
// it unchanged whatever blanks or quotes it holds.
void append_quoted(std::string &cmd, const std::string &arg)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        cmd += arg;
        return;
    }
    cmd += '"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            cmd.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            cmd.append(backslashes * 2 + 1, '\\');
            cmd += '"';
        } else {
            cmd.append(backslashes, '\\');
            cmd += arg[i];
        }
    }
    cmd += '"';
}
} // namespace

namespace {
// The handles a child may inherit, and nothing else: with a handle list a
// child started with inheritance on gets only these, never a socket or file
// that another thread of the caller opened inheritable (Winsock makes every
// socket inheritable).
class handle_list_attribute {
public:
    explicit handle_list_attribute(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        initialised_ = true;
        ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                        handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    ~handle_list_attribute()
    {
        if (initialised_)
            DeleteProcThreadAttributeList(get());
    }
    handle_list_attribute(const handle_list_attribute &) = delete;
    handle_list_attribute &operator=(const handle_list_attribute &) = delete;
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
    bool ok_ = false;
};

// An inheritable copy of this process's standard error, or nullptr when it
// has none that can be copied (the child then writes its errors to NUL).
HANDLE inheritable_stderr()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// A handle closed on every path out; nullptr and INVALID_HANDLE_VALUE hold
// nothing.
struct handle_owner {
    HANDLE h = nullptr;
    handle_owner() = default;
    explicit handle_owner(HANDLE v) : h(v) {}
    handle_owner(const handle_owner &) = delete;
    handle_owner &operator=(const handle_owner &) = delete;
    ~handle_owner() { reset(); }
    bool ok() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (ok())
            CloseHandle(h);
        h = nullptr;
    }
};

// The child's output as a named pipe whose reading end works overlapped, so
// that the wait for output and the wait for the child's end are one wait
// (an anonymous pipe cannot be waited on). The name is this process's own;
// one instance only, so nothing else can take the writing end.
bool output_pipe(handle_owner &rd, handle_owner &wr, SECURITY_ATTRIBUTES *inherit)
{
    static std::atomic<unsigned long> serial{0};
    const std::string name =
        "\\\\.\\pipe\\ziruduz-output-" + std::to_string(GetCurrentProcessId()) + "-" +
        std::to_string(serial.fetch_add(1)) + "-" + std::to_string(GetTickCount64());
    rd.h = CreateNamedPipeA(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 4096, 0,
        nullptr);
    if (!rd.ok())
        return false;
    wr.h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, inherit, OPEN_EXISTING, 0, nullptr);
    return wr.ok();
}

// Reads of the output pipe, one at a time, each waited for through the
// event. No read is left pending past the reader's life: the buffer is its
// own.
class output_reader {
public:
    output_reader(HANDLE pipe, std::string &out, std::size_t max_out)
        : pipe_(pipe), out_(out), max_out_(max_out)
    {
        ov_.hEvent = event_.h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~output_reader()
    {
        if (pending_) {
            CancelIoEx(pipe_, &ov_);
            DWORD got = 0;
            GetOverlappedResult(pipe_, &ov_, &got, TRUE);
        }
    }
    output_reader(const output_reader &) = delete;
    output_reader &operator=(const output_reader &) = delete;

    bool ok() const { return event_.ok(); }
    bool open() const { return open_; }
    HANDLE event() const { return event_.h; }
    // Starts the next read unless one is pending; a read that is done at
    // once is taken at once. False once the output has ended.
    bool start()
    {
        while (open_ && !pending_) {
            ResetEvent(event_.h);
            DWORD got = 0;
            // On an overlapped handle the count comes from the result, even
            // for a read done at once.
            if (ReadFile(pipe_, chunk_, sizeof(chunk_), nullptr, &ov_)) {
                if (GetOverlappedResult(pipe_, &ov_, &got, FALSE))
                    keep(got);
                // Back to the caller's wait (the event is set) and its
                // deadline: a program that never stops writing would
                // otherwise keep this loop going past the bound.
                return true;
            }
            if (GetLastError() == ERROR_IO_PENDING)
                pending_ = true;
            else
                open_ = false; // the writers closed it, or it broke
        }
        return open_;
    }
    // The event fired: takes the pending read's bytes.
    void finish()
    {
        if (!pending_)
            return;
        DWORD got = 0;
        const BOOL done = GetOverlappedResult(pipe_, &ov_, &got, FALSE);
        if (!done && GetLastError() == ERROR_IO_INCOMPLETE)
            return;
        pending_ = false;
        if (done)
            keep(got);
        else
            open_ = false;
    }
    // Once the child has ended: what the pipe holds now, without waiting
    // for more that something the child left running might still write.
    void take_what_is_there()
    {
        if (pending_) {
            CancelIoEx(pipe_, &ov_);
            DWORD got = 0;
            if (GetOverlappedResult(pipe_, &ov_, &got, TRUE))
                keep(got);
            pending_ = false;
        }
        DWORD avail = 0;
        if (!open_ || !PeekNamedPipe(pipe_, nullptr, 0, nullptr, &avail, nullptr))
            return;
        while (avail > 0) {
            ResetEvent(event_.h);
            DWORD got = 0;
            const DWORD ask = avail < sizeof(chunk_) ? avail : static_cast<DWORD>(sizeof(chunk_));
            // The bytes are there: the read ends at once.
            if (!ReadFile(pipe_, chunk_, ask, nullptr, &ov_) && GetLastError() != ERROR_IO_PENDING)
                return;
            if (!GetOverlappedResult(pipe_, &ov_, &got, TRUE))
                return;
            if (got == 0)
                return;
            keep(got);
            avail -= got < avail ? got : avail;
        }
    }

private:
    void keep(DWORD got) { detail::keep_output(out_, chunk_, got, max_out_); }

    HANDLE pipe_;
    std::string &out_;
    std::size_t max_out_;
    handle_owner event_;
    OVERLAPPED ov_{};
    char chunk_[512];
    bool pending_ = false;
    bool open_ = true;
};

// A job that ends every process in it when its last handle closes: the
// child and whatever it starts go together.
HANDLE kill_on_close_job()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}
} // namespace

bool detail::run_child(const std::vector<std::string> &argv, std::string &out, std::size_t max_out,
                       int timeout_ms, int *exit_status)
{
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    handle_owner rd, wr;
    if (!output_pipe(rd, wr, &sa))
        return false;
    std::string cmd;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            cmd += ' ';
        append_quoted(cmd, argv[i]);
    }
    // The child reads nothing: NUL as its input, as /dev/null on POSIX, so it
    // can never take the user's console input.
    handle_owner nul(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                 nullptr));
    if (!nul.ok())
        return false;
    handle_owner job(kill_on_close_job());
    if (!job.ok())
        return false;
    handle_owner err(inheritable_stderr());
    std::vector<HANDLE> inherit{wr.h, nul.h};
    if (err.ok())
        inherit.push_back(err.h);
    handle_list_attribute attr(inherit);

    STARTUPINFOEXA si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdOutput = wr.h;
    si.StartupInfo.hStdError = err.ok() ? err.h : nul.h;
    si.StartupInfo.hStdInput = nul.h;
    si.lpAttributeList = attr.get();
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    // Without the handle list the child would inherit every inheritable
    // handle: then it does not start at all. Suspended until it is in the
    // job, so that nothing it starts can slip out.
    BOOL ok = attr.ok() &&
              CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                             nullptr, nullptr, &si.StartupInfo, &pi);
    wr.reset();
    nul.reset();
    err.reset();
    if (!ok)
        return false;
    handle_owner process(pi.hProcess), thread(pi.hThread);
    if (!AssignProcessToJobObject(job.h, process.h) ||
        ResumeThread(thread.h) == static_cast<DWORD>(-1)) {
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        return false;
    }

    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    bool ended = false;
    {
        output_reader reader(rd.h, out, max_out);
        // The one deadline covers the output and the wait for the end: a
        // child that closed its output may still not end.
        while (reader.ok()) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                break;
            HANDLE waits[2] = {process.h, reader.event()};
            const DWORD count = reader.start() ? 2 : 1;
            const DWORD w =
                WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(deadline - now));
            if (w == WAIT_OBJECT_0) {
                reader.take_what_is_there();
                ended = true;
                break;
            }
            if (w != WAIT_OBJECT_0 + 1)
                break; // the bound, or a failed wait
            reader.finish();
        }
        // Whatever way out: nothing the program started runs on after the
        // call, nor holds the pipe. Closing the job would end them as well;
        // ending them here means they are gone before the call returns.
        TerminateJobObject(job.h, 1);
        WaitForSingleObject(process.h, INFINITE);
    }
    DWORD code = 0;
    if (ended && exit_status != nullptr && GetExitCodeProcess(process.h, &code))
        *exit_status = static_cast<int>(code);
    return true;
}

} // namespace plat
