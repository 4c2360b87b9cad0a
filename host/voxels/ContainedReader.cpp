#include "voxels/ContainedReader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "filesafety/Descriptor.h"
#include "volume/MemoryBudget.h"
#include "voxels/CompanionFiles.h"

namespace fs = std::filesystem;

namespace {

// Voxels sent per message: the pipe's writes stay large, the child's buffer small.
constexpr std::uint64_t kBytesPerMessage = std::uint64_t(8) << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A message of the child: its kind and its length, then that many bytes.
enum class Message : std::uint32_t { Description, Voxels, Failure };

struct MessageHead {
    Message kind;
    std::uint32_t pad = 0;
    std::uint64_t bytes;
};

struct Request {
    VoxelRun run;
};

bool writeAll(int fd, const void* data, std::size_t count) {
    return filesafety::writeAll(fd, static_cast<const char*>(data), count);
}

void put(std::string& out, const void* data, std::size_t count) { out.append(static_cast<const char*>(data), count); }
template <typename T>
void put(std::string& out, const T& value) {
    put(out, &value, sizeof value);
}
void putText(std::string& out, const std::string& text) {
    put(out, std::uint64_t(text.size()));
    out += text;
}

class Unpacker {
public:
    explicit Unpacker(const std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    T take() {
        T value;
        if (at_ + sizeof value > bytes_.size()) throw std::runtime_error("short description");
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string takeText() {
        const std::uint64_t size = take<std::uint64_t>();
        if (size > bytes_.size() - at_) throw std::runtime_error("short description");
        std::string text = bytes_.substr(at_, std::size_t(size));
        at_ += std::size_t(size);
        return text;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

std::string packed(const VolumeDescription& d) {
    std::string out;
    putText(out, d.format);
    putText(out, d.spacingProblem);
    putText(out, d.spacingUnit);
    put(out, d.width);
    put(out, d.height);
    put(out, d.depth);
    put(out, d.timePoints);
    put(out, d.channels);
    put(out, d.type);
    put(out, d.storedType);
    put(out, d.spacing);
    put(out, d.scaling);
    put(out, d.orientation.axes);
    put(out, d.orientation.anatomical);
    put(out, d.zFlipped);
    put(out, d.access);
    return out;
}

VolumeDescription unpacked(const std::string& bytes) {
    Unpacker in(bytes);
    VolumeDescription d;
    d.format = in.takeText();
    d.spacingProblem = in.takeText();
    d.spacingUnit = in.takeText();
    d.width = in.take<std::uint32_t>();
    d.height = in.take<std::uint32_t>();
    d.depth = in.take<std::uint32_t>();
    d.timePoints = in.take<std::uint32_t>();
    d.channels = in.take<std::uint32_t>();
    d.type = in.take<VoxelType>();
    d.storedType = in.take<VoxelType>();
    d.spacing = in.take<Vector>();
    d.scaling = in.take<ValueScaling>();
    for (auto& axis : d.orientation.axes)
        for (double& component : axis) component = in.take<double>();
    d.orientation.anatomical = in.take<bool>();
    d.zFlipped = in.take<bool>();
    d.access = in.take<VoxelAccess>();
    return d;
}

// The address space the process has now, in bytes.
std::uint64_t addressSpaceBytes() {
    return brickvis::memory_budget::pageCounts().size * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// Lets the child have bytes more than it has now; not under the sanitizers
// or valgrind, whose own reservations an address-space limit breaks.
void limitMemory(std::uint64_t bytes) {
    if (kSanitized || RUNNING_ON_VALGRIND) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(brickvis::addBytes(addressSpaceBytes(), bytes)));
    ::setrlimit(RLIMIT_AS, &limit);
}

void sendFailure(int fd, const std::string& line) {
    const MessageHead head{Message::Failure, 0, line.size()};
    writeAll(fd, &head, sizeof head) && writeAll(fd, line.data(), line.size());
}

// The reader program's ends of its two pipes, where the child puts them
// before it starts the program.
constexpr int kRequestsFd = 3;
constexpr int kRepliesFd = 4;

// Puts the descriptors at kRequestsFd and kRepliesFd, open across exec;
// only calls that are safe between fork and exec. Each goes to a free
// number above both first, so that neither is closed by the other's move.
bool placePipes(int requests, int replies) {
    const int movedRequests = ::fcntl(requests, F_DUPFD_CLOEXEC, 10);
    const int movedReplies = ::fcntl(replies, F_DUPFD_CLOEXEC, 10);
    return movedRequests >= 0 && movedReplies >= 0 && ::dup2(movedRequests, kRequestsFd) == kRequestsFd &&
           ::dup2(movedReplies, kRepliesFd) == kRepliesFd;
}

// The child between fork and exec, where only async-signal-safe calls may
// be made: the pipes put in place, its processor time limited for its whole
// life, every signal unblocked, then the program. A program that cannot be
// started says so with the line prepared before the fork. The program
// forbids itself files (a tool it may run under, valgrind, writes one as it
// starts) and limits its memory.
[[noreturn]] void startReaderProgram(const char* program, char* const* argv, int requests, int replies,
                                     const ReaderLimits& limits, const std::string& cannotStart) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!placePipes(requests, replies)) ::_exit(127);
    const rlimit processor{limits.processorSeconds, limits.processorSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &processor);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    sendFailure(kRepliesFd, cannotStart);
    ::_exit(127);
}

// Serves the reader: it describes it and answers runs until the parent
// closes its end.
void serve(const OpenNamedReader& open, const std::vector<std::string>& arguments, std::uint64_t openingBytes) {
    limitMemory(openingBytes);
    const std::unique_ptr<VolumeReader> reader = open(arguments);
    const std::string description = packed(reader->description());
    limitMemory(brickvis::addBytes(openingBytes, readerBytes(reader->description())));
    const MessageHead head{Message::Description, 0, description.size()};
    if (!writeAll(kRepliesFd, &head, sizeof head) || !writeAll(kRepliesFd, description.data(), description.size()))
        return;
    const std::size_t size = voxelBytes(reader->description().type);
    std::vector<unsigned char> buffer;
    for (Request request; filesafety::readAll(kRequestsFd, &request, sizeof request);) {
        const VoxelRun& run = request.run;
        for (std::uint64_t done = 0; done < run.count;) {
            const std::uint64_t count = std::min(run.count - done, std::max<std::uint64_t>(1, kBytesPerMessage / size));
            buffer.resize(std::size_t(count * size));
            reader->read({run.first + done, count, run.timePoint, run.channel}, buffer.data());
            const MessageHead voxels{Message::Voxels, 0, buffer.size()};
            if (!writeAll(kRepliesFd, &voxels, sizeof voxels) || !writeAll(kRepliesFd, buffer.data(), buffer.size()))
                return;
            done += count;
        }
    }
}

class ContainedReader : public VolumeReader {
public:
    ContainedReader(const ReaderProgram& program, const std::string& path, const std::string& what,
                    const ReaderLimits& limits)
        : path_(path), what_(what), limits_(limits) {
        if (program.path.empty())
            throw std::runtime_error("cannot read " + path + ": its " + what + " needs brickvis-reader, which is not installed");
        // Everything the child needs is made before the fork.
        std::vector<std::string> words = {program.path, std::to_string(limits.openingBytes)};
        words.insert(words.end(), program.arguments.begin(), program.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        const std::string cannotStart = "its " + what + " cannot be started (" + program.path + ")";
        int requests[2], replies[2];
        if (::pipe2(requests, O_CLOEXEC) != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        if (::pipe2(replies, O_CLOEXEC) != 0) {
            ::close(requests[0]);
            ::close(requests[1]);
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        }
        child_ = ::fork();
        if (child_ == 0) startReaderProgram(program.path.c_str(), argv.data(), requests[0], replies[1], limits, cannotStart);
        ::close(requests[0]);
        ::close(replies[1]);
        requests_ = requests[1];
        replies_ = replies[0];
        if (child_ < 0) {
            closeAll();
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        }
        std::string description;
        receive(Message::Description, [&](std::uint64_t bytes) {
            description.resize(std::size_t(bytes));
            return takeBytes(&description[0], description.size());
        });
        description_ = unpacked(description);
        description_.access = VoxelAccess::Layers;
    }

    ~ContainedReader() override { stop(); }

protected:
    void readRun(const VoxelRun& run, void* voxels) override {
        const Request request{run};
        if (!writeAll(requests_, &request, sizeof request)) failed();
        unsigned char* out = static_cast<unsigned char*>(voxels);
        const std::uint64_t total = run.count * voxelBytes(description_.type);
        for (std::uint64_t done = 0; done < total;)
            receive(Message::Voxels, [&](std::uint64_t bytes) {
                if (bytes > total - done) return false;
                if (!takeBytes(out + done, std::size_t(bytes))) return false;
                done += bytes;
                return true;
            });
    }

private:
    // Waits for the next message, which must be of the kind expected; take
    // reads its bytes. A failure the child sends is thrown as its line.
    template <typename Take>
    void receive(Message expected, Take take) {
        MessageHead head{};
        if (!takeBytes(&head, sizeof head)) failed();
        if (head.kind == Message::Failure && head.bytes < 4096) {
            std::string line(std::size_t(head.bytes), '\0');
            if (!takeBytes(&line[0], line.size())) failed();
            stop();
            throw std::runtime_error(line.find(path_) != std::string::npos ? line : "cannot read " + path_ + ": " + line);
        }
        if (head.kind != expected || !take(head.bytes)) failed();
    }

    // Reads exactly count bytes of the child's, waiting at most the answer time for each piece.
    bool takeBytes(void* data, std::size_t count) {
        char* bytes = static_cast<char*>(data);
        while (count > 0) {
            pollfd wait{replies_, POLLIN, 0};
            const int ready = ::poll(&wait, 1, int(limits_.answerSeconds) * 1000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                stop();
                throw std::runtime_error("cannot read " + path_ + ": its " + what_ + " gave no answer within " +
                                         std::to_string(limits_.answerSeconds) + " s");
            }
            const ssize_t got = ::read(replies_, bytes, count);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            count -= std::size_t(got);
        }
        return true;
    }

    // The child ended without a word: how it ended is the line.
    [[noreturn]] void failed() {
        const int status = stop();
        std::string why = "its " + what_ + " stopped without a word";
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            if (signal == SIGXCPU)
                why = "its " + what_ + " took more than " + std::to_string(limits_.processorSeconds) + " s of processor time";
            else if (signal == SIGKILL)
                why = "its " + what_ + " was killed (it may have needed more memory than there is)";
            else
                why = "its " + what_ + " crashed on it (" + strsignal(signal) + ")";
        }
        throw std::runtime_error("cannot read " + path_ + ": " + why);
    }

    void closeAll() {
        if (requests_ >= 0) ::close(requests_);
        if (replies_ >= 0) ::close(replies_);
        requests_ = replies_ = -1;
    }

    // Ends the child, if it still runs, and returns how it ended.
    int stop() {
        closeAll();
        if (child_ <= 0) return status_;
        ::kill(child_, SIGKILL);
        while (::waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        return status_;
    }

    std::string path_;
    std::string what_;
    ReaderLimits limits_;
    pid_t child_ = -1;
    int requests_ = -1;
    int replies_ = -1;
    int status_ = 0;
};

}  // namespace

std::uint64_t readerBytes(const VolumeDescription& d) {
    const std::uint64_t voxels = brickvis::multiplyBytes(
        brickvis::multiplyBytes(d.access == VoxelAccess::Whole ? d.voxels() : d.layerVoxels(), d.timePoints),
        d.channels);
    return brickvis::multiplyBytes(brickvis::multiplyBytes(voxels, voxelBytes(d.type)), 3);
}

std::unique_ptr<VolumeReader> openContained(const ReaderProgram& program, const std::string& path,
                                            const std::string& what, const ReaderLimits& limits) {
    return std::make_unique<ContainedReader>(program, path, what, limits);
}

int serveReaderProcess(int argc, char** argv, const OpenNamedReader& open) {
    if (argc < 2) return 2;
    // A crash ends the process, whoever would have handled it.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, SIG_DFL);
    // The libraries' own messages go nowhere: the parent says what failed.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // No file written, a write fails rather than ending the process; no core.
    const rlimit nothing{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &nothing);
    ::setrlimit(RLIMIT_CORE, &nothing);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        serve(open, std::vector<std::string>(argv + 2, argv + argc), std::stoull(argv[1]));
    } catch (const std::bad_alloc&) {
        sendFailure(kRepliesFd, "it needs more memory than its reader may have");
    } catch (const std::exception& e) {
        sendFailure(kRepliesFd, e.what());
    } catch (...) {
        sendFailure(kRepliesFd, "its reader failed");
    }
    // Nothing of the reader's (static objects of the libraries) is left to clean up.
    ::_exit(0);
}

namespace {

// The folders a reader program may lie in, nearest first: the folder of
// the running program and that of the library holding this code, and every
// folder above them.
}  // namespace

const std::string& volumeReaderProgram() {
    static const std::string program = findCompanionFile("brickvis-reader", CompanionKind::Program);
    return program;
}
