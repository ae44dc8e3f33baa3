#include "platform/echo/LinuxEchoService.h"
#include "platform/echo/SystemEchoService.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace nelvo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::uint32_t Loopback = inet_addr("127.0.0.1");

IcmpEchoReply recordOf(const Bytes& buffer)
{
    IcmpEchoReply record;
    std::memcpy(&record, buffer.data(), sizeof record);
    return record;
}

Bytes requestOf(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>('A' + i % 26);
    return data;
}

// Echoes to 127.0.0.1 through whichever ICMP socket this machine allows.
// Opening a raw socket drops every capability of the process, so the suite
// opens one socket and shares it.
class LoopbackEcho : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        service_ = new LinuxEchoService({}, [](const std::string&) {});
        handle_ = service_->createFile();
    }
    static void TearDownTestSuite()
    {
        delete service_;
        service_ = nullptr;
        handle_ = InvalidEchoHandle;
    }
    void SetUp() override
    {
        if (handle_ == InvalidEchoHandle)
            GTEST_SKIP() << "no ICMP socket: run as root, grant cap_net_raw, or open net.ipv4.ping_group_range";
    }

    std::uint32_t echo(const Bytes& data, Bytes& reply, std::uint32_t timeoutMs = 1000)
    {
        IpOptionInformation options;
        options.Ttl = 64;
        return service_->sendEcho(handle_, Loopback, data.data(), static_cast<std::uint16_t>(data.size()), &options,
                                 reply.data(), static_cast<std::uint32_t>(reply.size()), timeoutMs);
    }

    static inline LinuxEchoService* service_ = nullptr;
    static inline EchoHandle handle_ = InvalidEchoHandle;
};

TEST_F(LoopbackEcho, ReplyRecordDescribesTheEchoedData)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{16}, std::size_t{56}, std::size_t{1472}, std::size_t{9000}, std::size_t{65000}}) {
        const Bytes data = requestOf(size);
        Bytes reply(sizeof(IcmpEchoReply) + size, 0xCC);
        ASSERT_EQ(echo(data, reply), 1u) << size;
        EXPECT_EQ(service_->lastError(), 0u);
        const IcmpEchoReply record = recordOf(reply);
        EXPECT_EQ(record.Address, Loopback);
        EXPECT_EQ(record.Status, 0u);
        EXPECT_LT(record.RoundTripTime, 100u);
        const auto micro = service_->lastRoundTripMicroseconds();
        ASSERT_TRUE(micro) << size;
        EXPECT_EQ(*micro / 1000, record.RoundTripTime) << "the same round trip, to the microsecond";
        EXPECT_EQ(record.DataSize, size);
        EXPECT_EQ(record.Data, sizeof(IcmpEchoReply));
        EXPECT_EQ(record.Options.Ttl, 64);
        EXPECT_EQ(Bytes(reply.begin() + sizeof(IcmpEchoReply), reply.end()), data) << size;
    }
}

TEST_F(LoopbackEcho, SuccessiveEchoesEachGetTheirOwnReply)
{
    const Bytes data = requestOf(16);
    Bytes reply(sizeof(IcmpEchoReply) + data.size());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(echo(data, reply), 1u) << i;
}

TEST_F(LoopbackEcho, BufferWithoutRoomForTheDataIsRefusedBeforeSending)
{
    const Bytes data = requestOf(32);
    Bytes reply(sizeof(IcmpEchoReply) + 31, 0xCC);
    EXPECT_EQ(echo(data, reply), 0u);
    EXPECT_EQ(service_->lastError(), IpStatus::BufferTooSmall);
    EXPECT_EQ(recordOf(reply).Status, IpStatus::BufferTooSmall);
    EXPECT_EQ(reply.back(), 0xCC);
    EXPECT_FALSE(service_->lastRoundTripMicroseconds()) << "no round trip left over from an earlier echo";

    Bytes tiny(10, 0xCC);
    EXPECT_EQ(echo(data, tiny), 0u);
    EXPECT_EQ(tiny, Bytes(10, 0xCC)) << "nothing is written past a buffer too small for the record";
    // The socket stays usable.
    Bytes enough(sizeof(IcmpEchoReply) + data.size());
    EXPECT_EQ(echo(data, enough), 1u);
    EXPECT_EQ(service_->lastError(), 0u);
}

TEST_F(LoopbackEcho, UnknownHandleIsAGeneralFailure)
{
    const Bytes data = requestOf(8);
    Bytes reply(64);
    EXPECT_EQ(service_->sendEcho(handle_ + 1000, Loopback, data.data(), 8, nullptr, reply.data(), 64, 100), 0u);
    EXPECT_EQ(service_->lastError(), IpStatus::GeneralFailure);
}

std::string capabilityLine(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 1);
    }
    return "missing";
}

TEST_F(LoopbackEcho, ProcessKeepsNoCapabilityOnceTheSocketIsOpen)
{
    for (const char* set : {"CapEff", "CapPrm"})
        EXPECT_EQ(capabilityLine(set).find_first_not_of("\t0"), std::string::npos) << set << capabilityLine(set);
}

TEST(EchoServiceSetUp, NothingToStartOrLoadOnLinux)
{
    auto service = makeSystemEchoService();
    EXPECT_EQ(service->startup(257), 0);
    EXPECT_TRUE(service->loadLibrary());
    EXPECT_TRUE(service->findEntries());
}

TEST(EchoServiceSetUp, RefusedSocketGivesInvalidHandleAndExplainsWhy)
{
    std::string reported;
    LinuxEchoService service([] { return IcmpSocketResult{.fd = -1, .kind = IcmpSocketKind::Raw, .explanation = "why and fix\n"}; },
                             [&](const std::string& text) { reported += text; });
    EXPECT_EQ(service.createFile(), InvalidEchoHandle);
    EXPECT_EQ(reported, "why and fix\n");
}

TEST(SocketErrorText, NamesTheCauseAndWhatGovernsIt)
{
    EXPECT_NE(explainPingSocketError(EACCES).find("net.ipv4.ping_group_range"), std::string::npos);
    EXPECT_NE(explainPingSocketError(EPROTONOSUPPORT).find("kernel"), std::string::npos);
    EXPECT_NE(explainRawSocketError(EPERM).find("CAP_NET_RAW"), std::string::npos);
    EXPECT_NE(explainRawSocketError(EMFILE).find("too many open files"), std::string::npos);
}

TEST(ErrorCodes, SendAndLookupFailuresMapToTheirCodes)
{
    EXPECT_EQ(sendErrorStatus(ENETUNREACH), IpStatus::DestNetUnreachable);
    EXPECT_EQ(sendErrorStatus(EHOSTUNREACH), IpStatus::DestHostUnreachable);
    EXPECT_EQ(sendErrorStatus(EMSGSIZE), IpStatus::PacketTooBig);
    EXPECT_EQ(sendErrorStatus(EPERM), IpStatus::GeneralFailure);
    EXPECT_EQ(sendErrorStatus(ENOBUFS), IpStatus::GeneralFailure);

    EXPECT_EQ(lookupErrorCode(EAI_NONAME), 11001u);
    EXPECT_EQ(lookupErrorCode(EAI_NODATA), 11001u);
    EXPECT_EQ(lookupErrorCode(EAI_AGAIN), 11002u);
    EXPECT_EQ(lookupErrorCode(EAI_FAIL), 11003u);
    EXPECT_EQ(lookupErrorCode(EAI_MEMORY), 11003u);
    EXPECT_EQ(lookupErrorCode(EAI_ADDRFAMILY), 11004u);
}

} // namespace
} // namespace nelvo::platform
