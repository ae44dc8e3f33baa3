#include "ping/Icmp.h"

#include "ping/Ipv4Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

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

std::uint32_t roundTripMicroseconds(platform::IEchoService& service, const platform::IcmpEchoReply& reply)
{
    if (const auto micro = service.lastRoundTripMicroseconds())
        return *micro;
    const std::uint64_t fromMs = std::uint64_t{reply.RoundTripTime} * 1000;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fromMs, std::numeric_limits<std::uint32_t>::max()));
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
    hostAddress_ = parseIpv4(address_);
    if (hostAddress_ == NoIpv4Address) {
        const auto found = service_->getHostByName(address_);
        if (!found) {
            lastError_ = service_->lastError();
            display("Unable to resolve " + address_);
            return;
        }
        hostAddress_ = *found;
    }
    hostAddressText_ = ipv4Text(hostAddress_);
    addressResolved_ = true;
}

std::int32_t TICMP::Ping()
{
    lastError_ = 0;
    if (!addressResolved_)
        ResolveAddress();
    // A name that resolves to the broadcast address is refused here as well.
    if (hostAddress_ == NoIpv4Address) {
        lastError_ = platform::IpStatus::BadDestination;
        display("Invalid host address");
        return 0;
    }
    return sendEcho();
}

std::int32_t TICMP::sendEcho()
{
    // The owner keeps the size at 0 or above; a negative one sends no data.
    const std::size_t dataSize = static_cast<std::size_t>(std::max(size_, 0));
    // The request length field is 16 bits wide, so only the low 16 bits of
    // the size are ever sent: the buffers hold that much and no more, however
    // large the size typed (a few gigabytes would otherwise be allocated).
    const auto requestLength = static_cast<std::uint16_t>(dataSize & 0xFFFF);
    std::vector<char> request(requestLength, ' ');
    std::copy_n(EchoBanner.begin(), std::min(request.size(), EchoBanner.size()), request.begin());
    // Room for the record and the echoed data, which is as long as the
    // request's. Zero-filled, so the head reads as "nothing received" when
    // the service writes nothing.
    std::vector<std::uint8_t> reply(requestLength + sizeof(platform::IcmpEchoReply), 0);

    if (EchoRequestCallback) {
        const auto callback = EchoRequestCallback;
        callback(*this);
    }

    // Read after the request callback so that a change made there applies.
    platform::IpOptionInformation options{};
    options.Ttl = static_cast<std::uint8_t>(ttl_ & 0xFF);
    options.Flags = static_cast<std::uint8_t>(flags_ & 0xFF);

    const auto replies = service_->sendEcho(icmpHandle_, hostAddress_, request.data(), requestLength, &options,
                                            reply.data(), static_cast<std::uint32_t>(reply.size()),
                                            static_cast<std::uint32_t>(timeout_));
    lastError_ = service_->lastError();
    std::memcpy(&lastReply_, reply.data(), sizeof lastReply_);
    lastRoundTripUs_ = replies == 0 ? 0 : roundTripMicroseconds(*service_, lastReply_);
    const auto result = static_cast<std::int32_t>(replies);

    if (EchoReplyCallback) {
        const auto callback = EchoReplyCallback;
        callback(*this, result);
    }
    return result;
}

} // namespace nelvo::ping
