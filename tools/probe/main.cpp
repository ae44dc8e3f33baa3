// Echo probe: sends echo requests through Nelvo's echo service and prints
// one line per request, for the network tests and the benchmark.
//
//   nelvo_echo_probe [--count N] [--timeout MS] [--size N] [--ttl N] [--df]
//                    [--socket auto|ping|raw] [--interval MS] [--busy MS] [--warmup] [--requester] [--quiet] ADDRESS
//
// --interval: pause between the end of one echo and the next request.
// --busy: keep the thread from its event loop for this long after each
//         request goes out, as a program busy elsewhere would.
// --warmup: send one echo first, and print nothing of it: the path's first
//           packet waits for its neighbours to be resolved.
// --requester: send through the monitor's echo requester (TICMP, with its own
//              request data) instead of calling the echo service directly.
//
// Each line: "echo seq=S replies=R status=C rtt=MS size=N from=A ttl=T data_ok=0|1 elapsed=MS",
// elapsed being how long the echo took, from the request to its outcome
// (monotonic clock). With --requester,
// replies is what Ping() returned, status its LastError(), rtt/size/from/ttl
// come from LastReply(), there is no data_ok, and the line ends with
// "text=T": LastErrorText(), which may hold spaces and runs to the end of the line.
// ADDRESS is a dotted IPv4 address or an IPv6 one (with "%interface" when
// link-local); "from" is its family's unspecified address when nobody answered.
// Last line: "summary sent=N received=M".

#include "ping/Icmp.h"
#include "platform/echo/LinuxEchoService.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace nelvo::platform;

struct Options {
    int count = 1;
    std::uint32_t timeoutMs = 1000;
    int size = 16;
    int ttl = 64;
    bool dontFragment = false;
    IcmpSocketChoice socket = IcmpSocketChoice::Auto;
    bool quiet = false;
    bool requester = false;
    int intervalMs = 0;
    int busyMs = 0;
    bool warmup = false;
    std::string address;
};

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--df")
            o.dontFragment = true;
        else if (arg == "--quiet")
            o.quiet = true;
        else if (arg == "--requester")
            o.requester = true;
        else if (arg == "--warmup")
            o.warmup = true;
        else if (arg == "--count" && hasValue)
            o.count = std::atoi(argv[++i]);
        else if (arg == "--timeout" && hasValue)
            o.timeoutMs = static_cast<std::uint32_t>(std::atoi(argv[++i]));
        else if (arg == "--size" && hasValue)
            o.size = std::atoi(argv[++i]);
        else if (arg == "--interval" && hasValue)
            o.intervalMs = std::atoi(argv[++i]);
        else if (arg == "--busy" && hasValue)
            o.busyMs = std::atoi(argv[++i]);
        else if (arg == "--ttl" && hasValue)
            o.ttl = std::atoi(argv[++i]);
        else if (arg == "--socket" && hasValue) {
            const std::string kind = argv[++i];
            o.socket = kind == "ping" ? IcmpSocketChoice::PingOnly
                : kind == "raw"       ? IcmpSocketChoice::RawOnly
                                      : IcmpSocketChoice::Auto;
        } else if (arg[0] != '-' && o.address.empty())
            o.address = arg;
        else
            return false;
    }
    return !o.address.empty() && o.size >= 0 && o.size <= 65535;
}

// The same request data as the monitor sends: its banner, then spaces.
std::vector<std::uint8_t> requestData(int size)
{
    static constexpr char Banner[] = "Pinging from Tamsic code written by Q. Xandor";
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size), ' ');
    std::memcpy(data.data(), Banner, std::min(data.size(), sizeof Banner - 1));
    return data;
}

std::unique_ptr<LinuxEchoService> makeService(IcmpSocketChoice choice)
{
    return std::make_unique<LinuxEchoService>(pairedOpener(choice));
}

// Who answered, or the unspecified address of the destination's family.
std::string fromText(const IpAddress& from, const IpAddress& destination)
{
    if (!from.isNull())
        return from.text();
    return destination.isV6() ? "::" : "0.0.0.0";
}

void pauseBefore(int seq, const Options& o)
{
    if (seq > 1 && o.intervalMs > 0)
        ::usleep(static_cast<useconds_t>(o.intervalMs) * 1000);
}

long long millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void keepBusy(const Options& o)
{
    if (o.busyMs > 0)
        ::usleep(static_cast<useconds_t>(o.busyMs) * 1000);
}

// Prints one request's line.
void printEcho(int seq, const EchoResult& result, const EchoRequest& request, long long elapsed)
{
    const IcmpEchoReply record = nelvo::ping::replyRecord(result);
    const bool dataOk = result.answered() && result.data == request.data;
    std::printf("echo seq=%d replies=%u status=%u rtt=%u size=%u from=%s ttl=%u data_ok=%d elapsed=%lld\n", seq,
                result.answered() ? 1u : 0u, result.status, record.RoundTripTime, record.DataSize,
                fromText(result.from, request.destination).c_str(), record.Options.Ttl, dataOk ? 1 : 0, elapsed);
    std::fflush(stdout);
}

// The requests of a run, each sent from the outcome of the one before, all
// in one event loop: the way the program waits, with no loop of its own
// started and ended around each request.
class ServiceRun {
public:
    ServiceRun(IEchoService& service, EchoHandle handle, EchoRequest request, const Options& o)
        : service_(service), handle_(handle), request_(std::move(request)), o_(o)
    {
    }

    // The number of requests answered.
    int exec()
    {
        if (o_.count <= 0)
            return 0;
        sendNext();
        loop_.exec();
        return received_;
    }

private:
    void sendNext()
    {
        const int seq = ++seq_;
        pauseBefore(seq, o_);
        const auto start = std::chrono::steady_clock::now();
        service_.startEcho(handle_, request_, [this, seq, start](const EchoResult& result) {
            received_ += result.answered() ? 1 : 0;
            if (!o_.quiet)
                printEcho(seq, result, request_, millisecondsSince(start));
            if (seq_ < o_.count)
                sendNext();
            else
                loop_.quit();
        });
        keepBusy(o_);
    }

    IEchoService& service_;
    EchoHandle handle_;
    EchoRequest request_;
    const Options& o_;
    QEventLoop loop_;
    int seq_ = 0;
    int received_ = 0;
};

int runService(const Options& o)
{
    const auto service = makeService(o.socket);
    const EchoHandle handle = service->createFile();
    if (handle == InvalidEchoHandle)
        return 1;
    const std::optional<IpAddress> destination = IpAddress::parse(o.address);
    if (!destination) {
        std::fprintf(stderr, "not a dotted IPv4 or an IPv6 address: %s\n", o.address.c_str());
        return 2;
    }
    EchoRequest request{.destination = *destination,
                        .data = requestData(o.size),
                        .ttl = static_cast<std::uint8_t>(o.ttl),
                        .flags = static_cast<std::uint8_t>(o.dontFragment ? 0x02 : 0),
                        .timeoutMs = o.timeoutMs};
    if (o.warmup) {
        QEventLoop loop;
        service->startEcho(handle, request, [&loop](const EchoResult&) { loop.quit(); });
        loop.exec();
    }
    const int received = ServiceRun(*service, handle, request, o).exec();
    std::printf("summary sent=%d received=%d\n", o.count, received);
    service->closeHandle(handle);
    return 0;
}

int runRequester(const Options& o)
{
    std::unique_ptr<nelvo::ping::TICMP> icmp;
    try {
        icmp = std::make_unique<nelvo::ping::TICMP>(makeService(o.socket));
    } catch (const nelvo::ping::TICMPException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    icmp->setAddress(o.address);
    icmp->setSize(o.size);
    icmp->setTimeout(static_cast<std::int32_t>(o.timeoutMs));
    icmp->setTtl(o.ttl);
    icmp->setFlags(o.dontFragment ? 0x02 : 0);
    int received = 0;
    for (int seq = 1; seq <= o.count; ++seq) {
        pauseBefore(seq, o);
        const auto start = std::chrono::steady_clock::now();
        QEventLoop loop;
        bool ended = false;
        icmp->Ping([&] {
            ended = true;
            loop.quit();
        });
        keepBusy(o);
        if (!ended)
            loop.exec();
        const long long elapsed = millisecondsSince(start);
        const std::int32_t replies = icmp->LastOutcome().replies;
        received += replies > 0 ? 1 : 0;
        if (o.quiet)
            continue;
        const IcmpEchoReply& record = icmp->LastReply();
        const nelvo::ping::EchoOutcome& outcome = icmp->LastOutcome();
        std::printf("echo seq=%d replies=%d status=%u rtt=%u size=%u from=%s ttl=%u elapsed=%lld text=%s\n", seq, replies,
                    icmp->LastError(), record.RoundTripTime, record.DataSize,
                    fromText(outcome.from, outcome.host).c_str(), record.Options.Ttl, elapsed,
                    icmp->LastErrorText().c_str());
        std::fflush(stdout);
    }
    std::printf("summary sent=%d received=%d\n", o.count, received);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--count N] [--timeout MS] [--size N] [--ttl N] [--df] "
                             "[--socket auto|ping|raw] [--interval MS] [--busy MS] [--warmup] [--requester] [--quiet] ADDRESS\n", argv[0]);
        return 2;
    }
    // The echo service waits through an event loop.
    QCoreApplication application(argc, argv);
    return o.requester ? runRequester(o) : runService(o);
}
