#include "ping/Icmp.h"

#include "ping/Ipv4Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace nelvo::ping {

namespace {

constexpr std::uint16_t SocketLibraryVersion = 257; // 1.1

struct ErrorText {
    std::uint32_t code;
    const char* text;
};

constexpr ErrorText ErrorTexts[] = {
    {0, "No error"},
    {11001, "Buffer too small"},
    {11002, "Destination network unreachable"},
    {11003, "Destination host unreachable"},
    {11004, "Destination protocol unreachable"},
    {11005, "Destination port unreachable"},
    {11006, "No resources"},
    {11007, "Bad option"},
    {11008, "Hardware error"},
    {11009, "Packet too big"},
    {11010, "Request timed out"},
    {11011, "Bad request"},
    {11012, "Bad route"},
    {11013, "TTL expired in transit"},
    {11014, "TTL expired in reassembly"},
    {11015, "Parameter problem"},
    {11016, "Source quench"},
    {11017, "Option too big"},
    {11018, "Bad Destination"},
    {11019, "Address deleted"},
    {11020, "Spec MTU change"},
    {11021, "MTU change"},
    {11050, "General failure"},
    {11255, "Pending"},
};

// An address no echo can go to: IPv4's broadcast address, IPv6's unspecified
// and multicast addresses.
bool unusable(const platform::IpAddress& address)
{
    if (address.isV4())
        return address.v4() == NoIpv4Address;
    return !address.isV6() || address.bytes() == std::array<std::uint8_t, 16>{} || address.bytes()[0] == 0xFF;
}

} // namespace

std::string icmpErrorText(std::uint32_t code)
{
    for (const auto& entry : ErrorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return "ICMP error #" + std::to_string(code);
}

TICMP::TICMP(std::unique_ptr<platform::IEchoService> service)
    : service_(std::move(service))
{
    if (!service_)
        throw std::invalid_argument("TICMP needs an echo service");
    try {
        setUp();
    } catch (...) {
        tearDown();
        throw;
    }
}

TICMP::~TICMP()
{
    // A request still out never answers: its callbacks belong to an owner
    // that is going away.
    if (Waiting())
        service_->cancelEcho(request_);
    tearDown();
}

void TICMP::setUp()
{
    if (service_->startup(SocketLibraryVersion) != 0)
        throw TICMPException("Error initialising Winsock");
    if (!service_->loadLibrary())
        throw TICMPException("Unable to register icmp.dll");
    libraryLoaded_ = true;
    if (!service_->findEntries())
        throw TICMPException("Error loading dll functions");
    icmpHandle_ = service_->createFile();
    if (icmpHandle_ == platform::InvalidEchoHandle)
        throw TICMPException("Unable to get ping handle");
}

void TICMP::tearDown() noexcept
{
    if (icmpHandle_ != platform::InvalidEchoHandle) {
        service_->closeHandle(icmpHandle_);
        icmpHandle_ = platform::InvalidEchoHandle;
    }
    if (libraryLoaded_) {
        service_->freeLibrary();
        libraryLoaded_ = false;
    }
    service_->cleanup();
}

void TICMP::setAddress(const std::string& address)
{
    if (address == address_)
        return;
    address_ = address;
    addressResolved_ = false;
}

std::string TICMP::LastErrorText() const
{
    return icmpErrorText(lastError_);
}

void TICMP::display(const std::string& msg)
{
    if (DisplayCallback) {
        const auto callback = DisplayCallback; // the handler may replace it
        callback(*this, msg);
    }
}

void TICMP::ResolveAddress()
{
    const std::uint32_t numeric = parseIpv4(address_);
    if (numeric != NoIpv4Address) {
        host_ = platform::IpAddress::v4(numeric);
    } else if (const auto literal = platform::IpAddress::parse(address_); literal && literal->isV6()) {
        host_ = *literal;
    } else {
        host_ = platform::IpAddress::v4(NoIpv4Address);
        const auto found = service_->getHostByName(address_, family_);
        if (!found) {
            lastError_ = service_->lastLookupError();
            display("Unable to resolve " + address_);
            return;
        }
        host_ = *found;
    }
    hostAddressText_ = host_.text();
    addressResolved_ = true;
}

void TICMP::Ping(Continuation then)
{
    if (Waiting())
        return;
    lastError_ = 0;
    if (!addressResolved_)
        ResolveAddress();
    // A name that resolves to the broadcast address is refused here as well.
    if (unusable(host_)) {
        lastError_ = platform::IpStatus::BadDestination;
        display("Invalid host address");
        if (then)
            then();
        return;
    }
    sendEcho(std::move(then));
}

void TICMP::sendEcho(Continuation then)
{
    // The owner keeps the size at 0 or above; a negative one sends no data.
    const std::size_t dataSize = static_cast<std::size_t>(std::max(size_, 0));
    // The request length field is 16 bits wide, so only the low 16 bits of
    // the size are ever sent: the buffer holds that much and no more, however
    // large the size typed (a few gigabytes would otherwise be allocated).
    const auto requestLength = static_cast<std::uint16_t>(dataSize & 0xFFFF);
    platform::EchoRequest request;
    request.destination = host_;
    request.data.assign(requestLength, ' ');
    std::copy_n(EchoBanner.begin(), std::min(request.data.size(), EchoBanner.size()), request.data.begin());

    if (EchoRequestCallback) {
        const auto callback = EchoRequestCallback;
        callback(*this);
    }

    // Read after the request callback so that a change made there applies.
    request.ttl = static_cast<std::uint8_t>(ttl_ & 0xFF);
    request.flags = static_cast<std::uint8_t>(flags_ & 0xFF);
    request.timeoutMs = static_cast<std::uint32_t>(std::max(timeout_, 0));
    request_ = service_->startEcho(icmpHandle_, request,
                                   [this, then = std::move(then)](const platform::EchoResult& result) {
                                       echoEnded(result, then);
                                   });
}

void TICMP::echoEnded(const platform::EchoResult& result, const Continuation& then)
{
    request_ = platform::NoEchoRequest;
    lastError_ = result.status;
    EchoOutcome outcome;
    outcome.replies = result.answered() ? 1 : 0;
    outcome.status = result.status;
    outcome.errorText = icmpErrorText(result.status);
    outcome.reply = replyRecord(result);
    outcome.host = host_;
    outcome.from = result.from;
    outcome.roundTripUs = result.answered() ? result.roundTripUs() : 0;
    outcome.ttl = result.ttl;
    outcome.sentNs = result.sentNs;
    outcome.waitedNs = result.waitedNs;
    lastOutcome_ = outcome;

    // The continuation runs even when the reply callback throws, so that the
    // handler that sent the request always gets to finish.
    const Continuation next = then;
    try {
        if (EchoReplyCallback) {
            const auto callback = EchoReplyCallback;
            callback(*this, outcome.replies);
        }
    } catch (...) {
        if (next)
            next();
        throw;
    }
    if (next)
        next();
}

platform::IcmpEchoReply replyRecord(const platform::EchoResult& result)
{
    platform::IcmpEchoReply record;
    record.Address = result.from.v4();
    record.Status = result.status;
    record.RoundTripTime = result.roundTripMs();
    record.Options.Ttl = result.ttl;
    record.Options.Tos = result.tos;
    record.Options.Flags = result.flags;
    if (result.answered()) {
        record.DataSize = static_cast<std::uint16_t>(result.data.size());
        record.Data = sizeof record; // where the data stood in the reply buffer
    }
    return record;
}

} // namespace nelvo::ping
