// The emulator's datagram handling in process (Responder::Respond): requests that are short, long, malformed,
// unknown or meant for another device, and the fault knobs that shape replies, each with the exact reply or
// none. The socket tests in devsim_query_test.cpp cover what each query answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devsim_peer.h"
#include "options.h"
#include "protocol.h"

namespace {

using namespace devsim_peer;
using test_support::Text;

// The usual device with further keys.
std::optional<devsim::Responder> MakeResponder(const std::string& knobs) {
  std::string error;
  auto device = devsim::ParseDevice(knobs.empty() ? kDevice : kDevice + "," + knobs, &error);
  EXPECT_TRUE(device) << error;
  if (!device) return std::nullopt;
  return devsim::Responder(std::move(*device));
}

const Bytes kOtherEntry = Replace(kOwnEntry, 11, {0x56});
const Bytes kName = Text("d", 40);  // the reply to query 16 from byte 20

struct RespondCase {
  const char* name;
  std::string knobs;
  Bytes request;
  std::optional<Bytes> reply;  // nothing: the device stays silent
};

void PrintTo(const RespondCase& c, std::ostream* os) { *os << c.name; }

class Respond : public testing::TestWithParam<RespondCase> {};

TEST_P(Respond, AnswersExactlyOrNotAtAll) {
  const RespondCase& c = GetParam();
  auto responder = MakeResponder(c.knobs);
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->Respond(c.request), c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Header, Respond,
    testing::Values(
        RespondCase{"Empty", "", {}, std::nullopt},
        RespondCase{"ShorterThanAHeader", "", Resized(Query(16), 7), std::nullopt},
        RespondCase{"QueryOfAHeaderOnly", "", Datagram(16, {}), std::nullopt},
        RespondCase{"QueryWithHalfAnIdentity", "", Datagram(16, Resized(kOwnEntry, 6)), std::nullopt},
        RespondCase{"ReplyBitSet", "", Replace(Query(16), 0, {0x90}), std::nullopt},
        RespondCase{"StatusSet", "", Replace(Query(16), 1, {1}), std::nullopt},
        RespondCase{"WordSet", "", Replace(Query(16), 7, {1}), std::nullopt},
        RespondCase{"LengthFieldZero", "", Replace(Query(16), 2, {0, 0}), std::nullopt},
        RespondCase{"LengthFieldBelowTheHeader", "", Replace(Query(16), 2, {0, 7}), std::nullopt},
        RespondCase{"LengthFieldCutsTheIdentity", "", Replace(Query(16), 2, {0, 19}), std::nullopt},
        RespondCase{"LengthFieldBeyondTheDatagram", "", Replace(Query(16), 2, {0, 21}), std::nullopt},
        RespondCase{"LengthFieldAtItsMost", "", Replace(Query(16), 2, {0xff, 0xff}), std::nullopt},
        RespondCase{"BytesAfterTheLengthAreIgnored", "", Cat({Query(16), {1, 2, 3}}), QueryReply(16, kName)},
        RespondCase{"LongestDatagram", "", Query(16, Bytes(devsim::kMaxDatagram - 20, 0xaa)), QueryReply(16, kName)}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Codes, Respond,
    testing::Values(
        RespondCase{"Zero", "", Query(0), std::nullopt},
        RespondCase{"Unknown", "", Query(0x7f), std::nullopt},
        RespondCase{"UnknownWithStatedPayload", "payload127=0102", Query(0x7f), QueryReply(0x7f, {1, 2})},
        RespondCase{"StatedPayloadAtItsLongest", "payload16=" + std::string(2 * (devsim::kMaxDatagram - 20), 'e'),
                    Query(16), QueryReply(16, Bytes(devsim::kMaxDatagram - 20, 0xee))},
        RespondCase{"OtherIdentity", "", Query(16, {}, kOtherEntry), std::nullopt},
        RespondCase{"OtherIdentityWithAnyIdentity", "any_identity=1", Query(16, {}, kOtherEntry),
                    QueryReply(16, kName)},
        RespondCase{"ArgumentMissing", "", Query(2), std::nullopt},
        RespondCase{"ArgumentHalf", "", Query(2, {5}), std::nullopt},
        RespondCase{"LengthFieldCutsTheArgument", "", Replace(Query(33, {0, 0}), 3, {21}), std::nullopt},
        RespondCase{"InterfaceBeyondTheMost", "", Query(33, {65, 0}), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The search (code 1) lists the identities the searcher already knows, 12 bytes each.
INSTANTIATE_TEST_SUITE_P(
    Search, Respond,
    testing::Values(RespondCase{"Bare", "", Datagram(1, {}), QueryReply(1, {127, 0, 0, 2})},
                    RespondCase{"ListingOthers", "", Datagram(1, Cat({Bytes(12, 0), kOtherEntry})),
                                QueryReply(1, {127, 0, 0, 2})},
                    RespondCase{"ListingThisDevice", "", Datagram(1, Cat({kOtherEntry, kOwnEntry})), std::nullopt},
                    RespondCase{"ListingThisDeviceIgnored", "ignore_list=1", Datagram(1, kOwnEntry),
                                QueryReply(1, {127, 0, 0, 2})},
                    RespondCase{"PartialEntry", "", Datagram(1, Bytes(11, 0)), std::nullopt},
                    RespondCase{"EntryAndAHalf", "", Datagram(1, Cat({kOtherEntry, Bytes(6, 0)})), std::nullopt}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Faults, Respond,
    testing::Values(RespondCase{"Silent", "silent=1", Query(16), std::nullopt},
                    RespondCase{"Muted", "mute=16", Query(16), std::nullopt},
                    RespondCase{"MutedOtherCode", "mute=17", Query(16), QueryReply(16, kName)},
                    RespondCase{"StatusAndWord", "status=3,word=0x01020304", Query(16),
                                Replace(QueryReply(16, kName), 1, {3, 0, 60, 1, 2, 3, 4})},
                    RespondCase{"Truncated", "truncate=10", Query(16), Resized(QueryReply(16, kName), 10)},
                    RespondCase{"TruncatedToNothing", "truncate=0", Query(16), Bytes{}},
                    RespondCase{"TruncateBeyondTheReply", "truncate=100", Query(16), QueryReply(16, kName)},
                    // The length field keeps naming the reply without the padding.
                    RespondCase{"Oversized", "oversize=100", Query(16), Resized(QueryReply(16, kName), 100)},
                    RespondCase{"OversizeBelowTheReply", "oversize=30", Query(16), QueryReply(16, kName)}),
    [](const auto& info) { return info.param.name; });

// answer_nth counts only the requests the device understood, so malformed ones in between do not shift it.
TEST(Responder, AnswerNthCountsWellFormedRequestsOnly) {
  auto responder = MakeResponder("answer_nth=2");
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->Respond(Query(16)), std::nullopt) << "first";
  EXPECT_EQ(responder->Respond(Query(16, {}, kOtherEntry)), std::nullopt) << "not for it";
  EXPECT_EQ(responder->Respond(Replace(Query(16), 1, {1})), std::nullopt) << "malformed";
  EXPECT_EQ(responder->Respond(Query(16)), QueryReply(16, kName)) << "second";
  EXPECT_EQ(responder->Respond(Query(16)), std::nullopt) << "third";
}

TEST(Responder, StaysSilentWhileRestarting) {
  auto responder = MakeResponder("restart_ms=600000");
  ASSERT_TRUE(responder);
  EXPECT_EQ(responder->Respond(Query(16)), QueryReply(16, kName));
  responder->Restart();
  EXPECT_EQ(responder->Respond(Query(16)), std::nullopt);
  EXPECT_EQ(responder->Respond(Datagram(1, {})), std::nullopt);
}

}  // namespace
