// The session's read, write, historyRead and historyUpdate as the loopback
// test server receives them: unsigned attribute ids, empty arrays (null for
// read, a C array of 0 elements for the others), the history details as an
// encodeable body, the flags; and a history read that times out, whose C
// request must be freed all the same (AddressSanitizer's leak check).
#include "session_server_fixture.h"

#include <functional>
#include <mutex>

namespace {

static const bool registered = kxtest::UseServices();

using kxtest::own;

class AttributeServices : public kxtest::SessionServerTest {
protected:
    // A handler that lets `look` see the decoded request, then answers with a
    // default response.
    void Inspect(uint32_t requestTypeId, std::function<void(void* request)> look)
    {
        Capture(requestTypeId, [this, look](void* request) {
            std::lock_guard<std::mutex> lock(seenMutex);
            look(request);
        });
    }

    std::mutex seenMutex;
};

TEST_F(AttributeServices, ReadSendsUnsignedAttributeIdsAndNoArrayForNoNodes)
{
    struct Seen {
        ZibKx_Int32 count = -1;
        bool array = false;
        ZibKx_UInt32 attributeId = 0;
        ZibKx_Int32 timestamps = -1;
    };
    std::vector<Seen> seen;
    Inspect(629, [&](void* r) {
        auto* request = static_cast<ZibKx_ReadRequest*>(r);
        Seen s;
        s.count = request->NoOfNodesToRead;
        s.array = request->NodesToRead != nullptr;
        s.timestamps = request->TimestampsToReturn;
        if (request->NoOfNodesToRead > 0)
            s.attributeId = request->NodesToRead[0].AttributeId;
        seen.push_back(s);
    });

    KxReadRequestClass request;
    Prepare(&request);
    request.privatePart()->NodesToRead->resize(1);
    own(own(request.getNodesToRead())->at(0))->setAttributeId(static_cast<KxAttribute::Attribute>(-1));
    KxReadResponseClass response;
    ASSERT_EQ(Call([&] { return session->read(&request, &response); }), ZibKx_Good);

    KxReadRequestClass none;
    Prepare(&none);
    KxReadResponseClass noneResponse;
    ASSERT_EQ(Call([&] { return session->read(&none, &noneResponse); }), ZibKx_Good);

    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].count, 1);
    EXPECT_EQ(seen[0].attributeId, 0xFFFFFFFFu);
    EXPECT_EQ(seen[0].timestamps, 2);
    // A read without nodes sends a null array, as its copyTo leaves it.
    EXPECT_EQ(seen[1].count, 0);
    EXPECT_FALSE(seen[1].array);
}

TEST_F(AttributeServices, WriteSendsAnEmptyArrayAsAnArrayOfNoElements)
{
    std::vector<std::pair<ZibKx_Int32, bool>> seen;
    Inspect(671, [&](void* r) {
        auto* request = static_cast<ZibKx_WriteRequest*>(r);
        seen.push_back({request->NoOfNodesToWrite, request->NodesToWrite != nullptr});
    });
    Inspect(698, [&](void* r) {
        auto* request = static_cast<ZibKx_HistoryUpdateRequest*>(r);
        seen.push_back({request->NoOfHistoryUpdateDetails, request->HistoryUpdateDetails != nullptr});
    });
    KxWriteRequestClass write;
    Prepare(&write);
    KxWriteResponseClass written;
    ASSERT_EQ(Call([&] { return session->write(&write, &written); }), ZibKx_Good);
    KxHistoryUpdateRequestClass update;
    Prepare(&update);
    KxHistoryUpdateResponseClass updated;
    ASSERT_EQ(Call([&] { return session->historyUpdate(&update, &updated); }), ZibKx_Good);

    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 0);
    EXPECT_TRUE(seen[0].second) << "an empty array of structures arrives as count 0 with an array";
    // The stack's decoder gives no array for 0 extension objects whether the
    // wire said 0 or -1; the session form itself is shown by the table-word
    // test of the structures.
    EXPECT_EQ(seen[1].first, 0);
}

TEST_F(AttributeServices, HistoryReadSendsItsDetailsAsAnEncodeableBody)
{
    struct Seen {
        ZibKx_UInt32 typeId = 0;
        ZibKx_Int32 encoding = -1;
        ZibKx_UInt32 bodyType = 0;
        ZibKx_UInt32 numValues = 0;
        ZibKx_Boolean isReadModified = 0;
        ZibKx_Boolean returnBounds = 0;
        ZibKx_Boolean release = 0;
        ZibKx_Int32 timestamps = -1;
        ZibKx_Int32 nodes = -1;
        bool array = false;
    } seen;
    Inspect(662, [&](void* r) {
        auto* request = static_cast<ZibKx_HistoryReadRequest*>(r);
        const ZibKx_ExtensionObject& details = request->HistoryReadDetails;
        seen.typeId = details.TypeId.NodeId.Identifier.Numeric;
        seen.encoding = details.Encoding;
        if (details.Encoding == ZibKx_ExtensionObjectEncoding_EncodeableObject && details.Body.Object.Type) {
            seen.bodyType = details.Body.Object.Type->TypeId;
            auto* body = static_cast<ZibKx_ReadRawModifiedDetails*>(details.Body.Object.Object);
            seen.numValues = body->NumValuesPerNode;
            seen.isReadModified = body->IsReadModified;
            seen.returnBounds = body->ReturnBounds;
        }
        seen.release = request->ReleaseContinuationPoints;
        seen.timestamps = request->TimestampsToReturn;
        seen.nodes = request->NoOfNodesToRead;
        seen.array = request->NodesToRead != nullptr;
    });
    KxHistoryReadRequestClass request;
    Prepare(&request);
    KxReadRawModifiedDetailsClass details;
    details.setNumValuesPerNode(2);
    details.setReturnBounds(true);
    own(request.getHistoryReadDetails())->setReadRawModifiedDetails(&details);
    request.setReleaseContinuationPoints(true);
    request.setTimestampsToReturn(static_cast<KxTimestampsToReturn::TimestampsToReturn>(1));
    KxHistoryReadResponseClass response;
    ASSERT_EQ(Call([&] { return session->historyRead(&request, &response); }), ZibKx_Good);

    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen.typeId, 649u);
    EXPECT_EQ(seen.encoding, ZibKx_ExtensionObjectEncoding_EncodeableObject);
    EXPECT_EQ(seen.bodyType, 647u);
    EXPECT_EQ(seen.numValues, 2u);
    EXPECT_EQ(seen.isReadModified, 0);
    EXPECT_EQ(seen.returnBounds, 1);
    EXPECT_EQ(seen.release, 1);
    EXPECT_EQ(seen.timestamps, 1);
    EXPECT_EQ(seen.nodes, 0);
    EXPECT_TRUE(seen.array);
}

// The session clears the C request's extension object and frees its array
// also when the call gives up; a leak fails the program under ASan.
TEST_F(AttributeServices, AHistoryReadThatTimesOutFreesItsCRequest)
{
    server->SetServiceMode(662, kxtest::ServerMode::Silent);
    KxHistoryReadRequestClass request;
    Prepare(&request, 500);
    KxReadRawModifiedDetailsClass details;
    own(request.getHistoryReadDetails())->setReadRawModifiedDetails(&details);
    request.privatePart()->NodesToRead->resize(2);
    KxHistoryReadResponseClass response;
    const QString before = response.toString();
    EXPECT_EQ(Call([&] { return session->historyRead(&request, &response); }), ZibKx_BadTimeout);
    EXPECT_EQ(response.toString(), before);
    EXPECT_TRUE(server->WaitForRequests(1, 662));
}

} // namespace
