// The session's view, node-management and method slots against the loopback
// test server, seen from the server's side: what arrives in the decoded
// requests (View fields, limits, flags, node classes, empty arrays), and a
// call that times out, whose C array must still be freed (the leak checker
// of the sanitizer build watches it).
#include "session_server_fixture.h"

#include <functional>
#include <mutex>

namespace {

static const bool registered = kxtest::UseServices();

// What the server saw of the requests it decoded.
struct Arrived {
    std::string viewId;
    uint32_t viewVersion = 0;
    ZibKx_DateTime viewTimestamp{};
    uint32_t maxReferences = 0;
    // -1 in this and the other signed fields means no request of that type arrived, which keeps it
    // apart from a decoded count of 0.
    int32_t nodesToBrowse = -1;
    int releaseFlag = -1;
    int32_t continuationPoints = -1;
    int32_t nodeClass = -1;
    bool browseArrayPresent = false;
    int32_t methodsToCall = -1;
    bool callArrayPresent = false;
    int32_t nodesToRegister = -1;
    int32_t nodesToUnregister = -1;
};

class ViewServices : public kxtest::SessionServerTest {
protected:
    void BeforeStart() override
    {
        // The observer is installed in BeforeStart, before the server starts, so no request can
        // arrive before it is in place.
        server->SetObserver([this](uint32_t typeId, const void* request) { Observe(typeId, request); });
    }

    void Observe(uint32_t typeId, const void* request)
    {
        // Observe writes under this mutex and Seen reads under it, so a test never reads an
        // Arrived that is only half written.
        std::lock_guard<std::mutex> lock(mutex);
        switch (typeId) {
        case 525: {
            auto* r = static_cast<const ZibKx_BrowseRequest*>(request);
            // KeyOf turns the decoded node id into text so it can be compared with the
            // "ns=1;s=View" the test set.
            arrived.viewId = kxtest::ViewServices::KeyOf(r->View.ViewId);
            arrived.viewVersion = r->View.ViewVersion;
            arrived.viewTimestamp = r->View.Timestamp;
            arrived.maxReferences = r->RequestedMaxReferencesPerNode;
            arrived.nodesToBrowse = r->NoOfNodesToBrowse;
            arrived.browseArrayPresent = r->NodesToBrowse != nullptr;
            break;
        }
        case 531: {
            auto* r = static_cast<const ZibKx_BrowseNextRequest*>(request);
            arrived.releaseFlag = r->ReleaseContinuationPoints;
            arrived.continuationPoints = r->NoOfContinuationPoints;
            break;
        }
        case 486: {
            auto* r = static_cast<const ZibKx_AddNodesRequest*>(request);
            // Only the first item's NodeClass is recorded, and -1 when the list is empty, so a
            // test must put what it checks at index 0.
            arrived.nodeClass = r->NoOfNodesToAdd > 0 ? r->NodesToAdd[0].NodeClass : -1;
            break;
        }
        case 558: {
            auto* r = static_cast<const ZibKx_RegisterNodesRequest*>(request);
            arrived.nodesToRegister = r->NoOfNodesToRegister;
            break;
        }
        case 564: {
            auto* r = static_cast<const ZibKx_UnregisterNodesRequest*>(request);
            arrived.nodesToUnregister = r->NoOfNodesToUnregister;
            break;
        }
        case 710: {
            auto* r = static_cast<const ZibKx_CallRequest*>(request);
            arrived.methodsToCall = r->NoOfMethodsToCall;
            arrived.callArrayPresent = r->MethodsToCall != nullptr;
            break;
        }
        default: break;
        }
    }

    // Seen returns a copy, so a test can compare its fields after the lock has been released.
    Arrived Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return arrived;
    }

    std::mutex mutex;
    Arrived arrived;
};

TEST_F(ViewServices, BrowseCarriesTheViewAndTheLimitAndBrowseNextTheFlagAsOneOrZero)
{
    KxBrowseRequestClass browse;
    Prepare(&browse);
    std::unique_ptr<KxViewDescriptionClass> view(browse.getView());
    std::unique_ptr<KxNodeIdClass> viewId(KxNodeIdClass::fromString(QStringLiteral("ns=1;s=View")));
    view->setViewId(viewId.get());
    view->setViewVersion(4294967295u);
    // The 64-bit tick value (6 << 32) | 5 splits into High 6 and Low 5 in the decoded DateTime,
    // which shows both halves go out in place.
    view->privatePart()->Timestamp->setTicks((qint64(6) << 32) | 5);
    browse.setRequestedMaxReferencesPerNode(1);
    KxBrowseResponseClass browsed;
    ASSERT_EQ(Call([&] { return session->browse(&browse, &browsed); }), ZibKx_Good);
    Arrived seen = Seen();
    EXPECT_EQ(seen.viewId, "ns=1;s=View");
    EXPECT_EQ(seen.viewVersion, 4294967295u);
    EXPECT_EQ(seen.viewTimestamp.Low, 5u);
    EXPECT_EQ(seen.viewTimestamp.High, 6u);
    EXPECT_EQ(seen.maxReferences, 1u);
    // No nodes were added, so the count is 0; the next line checks that the decoder saw an empty
    // array rather than a null one.
    EXPECT_EQ(seen.nodesToBrowse, 0);
    EXPECT_TRUE(seen.browseArrayPresent) << "an empty array, not a null one";

    // A flag byte of 2 (as C or a stream may leave it) goes out as the
    // property reads it.
    ZibKx_BrowseNextRequest c;
    ZibKx_BrowseNextRequest_Initialize(&c);
    c.ReleaseContinuationPoints = 2;
    KxBrowseNextRequestClass next(&c);
    // The C struct is cleared before the call, and the flag still arrives as 1, so the wrapper
    // keeps its own value and does not refer back to c.
    ZibKx_BrowseNextRequest_Clear(&c);
    Prepare(&next);
    KxBrowseNextResponseClass nextResponse;
    ASSERT_EQ(Call([&] { return session->browseNext(&next, &nextResponse); }), ZibKx_Good);
    seen = Seen();
    EXPECT_EQ(seen.releaseFlag, 1);
    EXPECT_EQ(seen.continuationPoints, 0);
}

TEST_F(ViewServices, EmptyArraysArriveAsCountZeroWithAnArrayAndNodeClassesUnchanged)
{
    KxRegisterNodesRequestClass reg;
    Prepare(&reg);
    KxRegisterNodesResponseClass registered;
    ASSERT_EQ(Call([&] { return session->registerNodes(&reg, &registered); }), ZibKx_Good);
    KxUnregisterNodesRequestClass unreg;
    Prepare(&unreg);
    KxUnregisterNodesResponseClass unregistered;
    ASSERT_EQ(Call([&] { return session->unregisterNodes(&unreg, &unregistered); }), ZibKx_Good);
    KxCallRequestClass call;
    Prepare(&call);
    KxCallResponseClass called;
    ASSERT_EQ(Call([&] { return session->call(&call, &called); }), ZibKx_Good);
    // The server's decoder tells an empty array (count 0) from a null one
    // (count -1) in its arrays of structures only.
    Arrived seen = Seen();
    EXPECT_EQ(seen.nodesToRegister, 0);
    EXPECT_EQ(seen.nodesToUnregister, 0);
    EXPECT_EQ(seen.methodsToCall, 0);
    EXPECT_TRUE(seen.callArrayPresent);
    // privatePart reaches the converted fields directly; a Good service result shows the empty
    // answer was taken over.
    EXPECT_EQ(registered.privatePart()->ResponseHeader->ServiceResult->code(), ZibKx_Good);
    EXPECT_EQ(called.privatePart()->Results->count(), 0);

    KxAddNodesRequestClass add;
    Prepare(&add);
    std::unique_ptr<KxAddNodesItemsClass> items(add.getNodesToAdd());
    items->resize(1);
    std::unique_ptr<KxAddNodesItemClass> item(items->at(0));
    // The integer 3 is cast straight into the enum, and the server sees the same number, so the
    // value is not remapped on the way.
    item->setNodeClass(static_cast<KxNodeClass::NodeClass>(3));
    KxAddNodesResponseClass added;
    ASSERT_EQ(Call([&] { return session->addNodes(&add, &added); }), ZibKx_Good);
    EXPECT_EQ(Seen().nodeClass, 3);
    // Its ParentNodeId is null.
    std::unique_ptr<KxAddNodesResultsClass> results(added.getResults());
    ASSERT_EQ(results->size(), 1);
    std::unique_ptr<KxAddNodesResultClass> result(results->at(0));
    // The code is the server's result for an item whose ParentNodeId was left unset.
    EXPECT_EQ(std::unique_ptr<KxStatusCodeClass>(result->getStatusCode())->code(), 0x805B0000u);
}

TEST_F(ViewServices, DeleteNodesThatTimesOutStillFreesItsCArray)
{
    // In Silent mode the server sends no answer to type 498, so the call can end only through its
    // timeout.
    server->SetServiceMode(498, kxtest::ServerMode::Silent);
    KxDeleteNodesRequestClass request;
    // A hint of 100 instead of the default 5000 keeps the wait for BadTimeout short.
    Prepare(&request, 100);
    std::unique_ptr<KxDeleteNodesItemsClass> items(request.getNodesToDelete());
    items->resize(3);
    std::unique_ptr<KxDeleteNodesItemClass> item(items->at(1));
    // The middle item's node id is a string held on the heap, so the C array built for the call
    // owns memory that has to be freed even though no answer comes.
    std::unique_ptr<KxNodeIdClass> id(KxNodeIdClass::fromString(QStringLiteral("ns=1;s=a node id held on the heap")));
    item->setNodeId(id.get());
    KxDeleteNodesResponseClass response;
    EXPECT_EQ(Call([&] { return session->deleteNodes(&request, &response); }), ZibKx_BadTimeout);
    // A timed-out call leaves the response without results.
    EXPECT_EQ(response.privatePart()->Results->count(), 0);
    // The request did reach the server, so the timeout came from the missing answer and not from a
    // failure to send.
    EXPECT_TRUE(server->WaitForRequests(1, 498));
}

} // namespace
