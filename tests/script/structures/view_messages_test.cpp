// The view, node-management and method messages where they stand out of
// the family: flag bytes kept as they come, the header-only
// UnregisterNodesResponse, the narrow namespace of a TargetName, node
// classes and array dimensions in C, and the results that responses carry
// between C and the wrappers.
#include "script/support/script_fixture.h"

#include "kxstructures_generated.h"

#include <memory>

namespace {

// UseQt runs at static initialisation, once per test program and before any test, so the
// QCoreApplication and the status-code formatter exist when the tests run. It always returns true.
static const bool kUsesQt = kxtest::UseQt();

// Spaces are stripped so expected bytes can be written in groups of four; for example, "00000001
// 00000000" becomes eight bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Streams w through a fresh StreamBytes at the trace-file version and returns what was written. A
// failed write counts as a test failure, but the bytes written so far are still returned.
template <class W>
QByteArray bytesOf(const W& w)
{
    kxtest::StreamBytes s;
    EXPECT_TRUE(s.write(w));
    return s.bytes;
}

// Getters in these tests hand back wrapper objects that the test deletes. own ties each one to a
// unique_ptr so it is freed at the end of the statement or scope.
template <class T>
std::unique_ptr<T> own(T* p)
{
    return std::unique_ptr<T>(p);
}

TEST(ViewMessagesStream, FixedFormsOfSingledOutMessages)
{
    // Expected forms are built from the default forms of their parts, so each case pins only its
    // singled-out field and not the layout of node ids or headers.
    const QByteArray nullNodeId = bytesOf(KxNodeIdClass());
    const QByteArray requestHeader = bytesOf(KxRequestHeaderClass());
    const QByteArray responseHeader = bytesOf(KxResponseHeaderClass());
    // The read-back below checks the stream position against this 65-byte header size.
    ASSERT_EQ(responseHeader.size(), 65);

    KxDeleteNodesItemClass item;
    item.setDeleteTargetReferences(true);
    KxBrowseNextRequestClass next;
    next.setReleaseContinuationPoints(true);
    KxBrowseRequestClass browse;
    // 4294967295 is the largest quint32, and the expected FFFFFFFF shows it is written unsigned
    // and unclamped.
    browse.setRequestedMaxReferencesPerNode(4294967295u);
    const QByteArray view = bytesOf(*own(browse.getView()));

    struct Case {
        const char* name;
        QByteArray actual;
        QByteArray expected;
    };
    // A flag set to true streams as a four-byte 1. So DeleteNodesItem is a null node id followed
    // by 00000001, and BrowseNextRequest is a header followed by 00000001 and four zero bytes. A
    // default CallMethodResult is sixteen zero bytes.
    const Case cases[] = {
        {"DeleteNodesItem", bytesOf(item), nullNodeId + hex("00000001")},
        {"default CallMethodResult", bytesOf(KxCallMethodResultClass()), QByteArray(16, '\0')},
        {"UnregisterNodesResponse", bytesOf(KxUnregisterNodesResponseClass()), responseHeader},
        {"BrowseNextRequest", bytesOf(next), requestHeader + hex("00000001 00000000")},
        {"BrowseRequest", bytesOf(browse), requestHeader + view + hex("FFFFFFFF 00000000")},
    };
    // Comparing hex text makes a mismatch print readable bytes, and each failure is tagged with
    // its case name.
    for (const Case& c : cases)
        EXPECT_EQ(c.actual.toHex(), c.expected.toHex()) << c.name;

    // The header-only response reads one header and not a byte more.
    KxUnregisterNodesResponseClass back;
    // One extra byte after the header shows whether the read stops exactly at the header's end.
    QByteArray more = responseHeader + hex("AB");
    QDataStream stream(&more, QIODevice::ReadOnly);
    kxPrepareDataStream(stream);
    ASSERT_TRUE(back.read(stream, 0));
    // Position 65 means the trailing AB byte was never consumed.
    EXPECT_EQ(stream.device()->pos(), 65);
    EXPECT_TRUE(back.equals(own(new KxUnregisterNodesResponseClass).get()));
    // The header wrapper shares the response's header, because changing it through the temporary
    // makes the next equals fail.
    own(back.getResponseHeader())->setRequestHandle(3);
    EXPECT_FALSE(back.equals(own(new KxUnregisterNodesResponseClass).get()));
}

// A stream that ends inside an array field fails the read of the structure
// around it and of the structure around that.
TEST(ViewMessagesStream, TruncatedRelativePathFailsUpToItsBrowsePath)
{
    KxBrowsePathClass path;
    std::unique_ptr<KxRelativePathClass> relative(path.getRelativePath());
    // Two default elements give the array both a count and element bytes to cut into.
    own(relative->getElements())->resize(2);
    const QByteArray pathBytes = bytesOf(path);
    const QByteArray relativeBytes = bytesOf(*relative);
    // A cut removes that many bytes from the end. Cuts of 1 and 4 end inside the last element, and
    // size minus 4 leaves only the first four bytes. The same cut applied to the browse path
    // shortens it by the same amount.
    for (int cut : {1, 4, static_cast<int>(relativeBytes.size()) - 4}) {
        KxRelativePathClass shortPath;
        EXPECT_FALSE(kxtest::StreamBytes{relativeBytes}.read(shortPath, cut)) << cut;
        KxBrowsePathClass shortBrowsePath;
        EXPECT_FALSE(kxtest::StreamBytes{pathBytes}.read(shortBrowsePath, cut)) << cut;
    }
    KxBrowsePathClass whole;
    // Reading the uncut bytes proves that the failures above come from the cuts alone.
    ASSERT_TRUE(kxtest::StreamBytes{pathBytes}.read(whole));
    EXPECT_TRUE(whole.equals(&path));
}

// A flag keeps the byte C or a stream gives it (a stream its low 8 bits),
// shows and streams it as it is, and compares it as a byte; the property
// reads true for any byte but 0 and writes 1 or 0.
TEST(ViewMessagesFlags, FlagsKeepTheirByte)
{
    const QByteArray nullNodeId = bytesOf(KxNodeIdClass());
    // Each case is a four-byte flag word and the value read back. Only the low byte is kept, so
    // 00000100 reads as 0 and 000000FF as 255.
    for (const auto& c : {std::pair<const char*, int>{"00000100", 0}, {"00000101", 1}, {"000000FF", 255}}) {
        KxRelativePathElementClass element;
        kxtest::StreamBytes in{nullNodeId + hex(c.first) + hex("00000000 00000000 00000000")};
        ASSERT_TRUE(in.read(element)) << c.first;
        EXPECT_EQ(element.getIsInverse(), c.second != 0) << c.first;
        // toString shows the kept byte itself, for example "IsInverse: 255,", and not a normalised
        // true.
        EXPECT_TRUE(element.toString().contains(QStringLiteral("IsInverse: %1,").arg(c.second))) << c.first;
    }

    ZibKx_DeleteReferencesItem cItem;
    ZibKx_DeleteReferencesItem_Initialize(&cItem);
    // 2 is nonzero but not 1, so it tells a kept byte apart from one normalised by the property.
    cItem.IsForward = 2;
    KxDeleteReferencesItemClass fromC(&cItem);
    EXPECT_TRUE(fromC.getIsForward());
    EXPECT_TRUE(fromC.toString().contains(QStringLiteral("IsForward: 2,")));
    // The flag sits after two null node ids, so the test skips twice the node-id size and takes
    // four bytes.
    EXPECT_EQ(bytesOf(fromC).mid(2 * nullNodeId.size(), 4), hex("00000002"));
    KxDeleteReferencesItemClass setTrue;
    setTrue.setIsForward(true);
    EXPECT_FALSE(fromC.equals(&setTrue)); // bytes 2 and 1
    ZibKx_DeleteReferencesItem out;
    ZibKx_DeleteReferencesItem_Initialize(&out);
    ASSERT_TRUE(fromC.copyTo(&out));
    EXPECT_EQ(out.IsForward, 2);
    fromC.setIsForward(fromC.getIsForward()); // through the property: 1
    EXPECT_TRUE(fromC.equals(&setTrue));
    // Both C structs are cleared: out after copyTo filled it, and cItem after the wrapper was
    // built from it.
    ZibKx_DeleteReferencesItem_Clear(&out);
    ZibKx_DeleteReferencesItem_Clear(&cItem);
}

TEST(ViewMessagesConversion, NarrowAndPlainFieldsInC)
{
    // TargetName keeps its wide namespace index in the wrapper only.
    KxRelativePathElementClass element;
    // The wrapper holds 70000, but the C field keeps only the low 16 bits: 70000 − 65536 = 4464.
    own(element.getTargetName())->setNamespaceIndex(70000);
    ZibKx_RelativePathElement cElement;
    ZibKx_RelativePathElement_Initialize(&cElement);
    ASSERT_TRUE(element.copyTo(&cElement));
    EXPECT_EQ(cElement.TargetName.NamespaceIndex, 4464);
    ZibKx_RelativePathElement_Clear(&cElement);

    KxAddNodesItemClass item;
    item.setNodeClass(static_cast<KxNodeClass::NodeClass>(3)); // no NodeClass of the standard
    ZibKx_AddNodesItem cItem;
    ZibKx_AddNodesItem_Initialize(&cItem);
    ASSERT_TRUE(item.copyTo(&cItem));
    // The value 3 crosses to C and back unchanged; neither direction checks it against the enum.
    EXPECT_EQ(cItem.NodeClass, 3);
    EXPECT_EQ(KxAddNodesItemClass(&cItem).getNodeClass(), 3);
    ZibKx_AddNodesItem_Clear(&cItem);

    // ValueRank starts at 0; ArrayDimensions go over as counted arrays.
    KxArgumentClass argument;
    EXPECT_EQ(argument.getValueRank(), 0);
    EXPECT_EQ(KxBrowsePathTargetClass().getRemainingPathIndex(), 0u);
    ZibKx_Argument cArgument;
    ZibKx_Argument_Initialize(&cArgument);
    // With no dimensions set, the copy goes through privatePart and writes a zero count and a null
    // pointer, not an empty allocation.
    ASSERT_TRUE(argument.privatePart()->copyTo(&cArgument));
    EXPECT_EQ(cArgument.NoOfArrayDimensions, 0);
    EXPECT_EQ(cArgument.ArrayDimensions, nullptr);
    // The returned array is the argument's own, since resizing and setting it changes what the
    // next copyTo writes.
    std::unique_ptr<KxUInt32sClass> dimensions(argument.getArrayDimensions());
    dimensions->resize(2);
    dimensions->setAt(0, 2);
    dimensions->setAt(1, 3);
    ASSERT_TRUE(argument.privatePart()->copyTo(&cArgument));
    ASSERT_EQ(cArgument.NoOfArrayDimensions, 2);
    EXPECT_EQ(cArgument.ArrayDimensions[0], 2u);
    EXPECT_EQ(cArgument.ArrayDimensions[1], 3u);
    // A wrapper rebuilt from the C struct equals the original, so the dimensions survive the round
    // trip.
    EXPECT_TRUE(KxArgumentClass(&cArgument).equals(&argument));
    ZibKx_Argument_Clear(&cArgument);
}

TEST(ViewMessagesConversion, BrowseResultsBetweenCAndTheWrappers)
{
    KxBrowseResultClass result;
    ZibKx_BrowseResult c;
    ZibKx_BrowseResult_Initialize(&c);
    // An empty result copies to C as a zero count and a null pointer.
    ASSERT_TRUE(result.copyTo(&c));
    EXPECT_EQ(c.NoOfReferences, 0);
    EXPECT_EQ(c.References, nullptr);
    std::unique_ptr<KxReferenceDescriptionsClass> references(result.getReferences());
    references->resize(2);
    // at(1) wraps the element inside the result, so the flag set here reaches the next copyTo as
    // 1, while element 0 stays 0.
    own(references->at(1))->setIsForward(true);
    ASSERT_TRUE(result.copyTo(&c));
    ASSERT_EQ(c.NoOfReferences, 2);
    EXPECT_EQ(c.References[0].IsForward, 0);
    EXPECT_EQ(c.References[1].IsForward, 1);

    // A response takes three C results over in place.
    KxBrowseResponseClass response;
    // before is fetched ahead of takeFrom and still shows the taken results afterwards, so
    // takeFrom fills the existing array in place.
    std::unique_ptr<KxBrowseResultsClass> before(response.getResults());
    ZibKx_BrowseResponse cResponse;
    ZibKx_BrowseResponse_Initialize(&cResponse);
    cResponse.NoOfResults = 3;
    // The array is allocated with the stack's allocator, because takeFrom takes it over and leaves
    // the C response with a null pointer and a zero count.
    cResponse.Results = static_cast<ZibKx_BrowseResult*>(ZibKx_Memory_Alloc(3 * sizeof(ZibKx_BrowseResult)));
    for (int i = 0; i < 3; ++i) {
        ZibKx_BrowseResult_Initialize(&cResponse.Results[i]);
        // Multiplying by the bool sets 0x80340000 on result 1 only; results 0 and 2 get 0.
        cResponse.Results[i].StatusCode = 0x80340000u * (i == 1);
    }
    // Result 2 receives the C form of result, so its two references pass through takeFrom and
    // compare equal afterwards.
    ASSERT_TRUE(result.copyTo(&cResponse.Results[2]));
    response.takeFrom(&cResponse);
    EXPECT_EQ(cResponse.NoOfResults, 0);
    EXPECT_EQ(cResponse.Results, nullptr);
    ASSERT_EQ(before->size(), 3);
    EXPECT_EQ(own(own(before->at(1))->getStatusCode())->code(), 0x80340000u);
    EXPECT_TRUE(own(before->at(2))->equals(&result));

    // A second response into the same results: a result that a script holds
    // and an array read from a result keep what they showed; the others
    // take the new values.
    auto heldResult = own(before->at(0));
    auto heldReferences = own(own(before->at(2))->getReferences());
    // Re-initialising is possible because the first takeFrom left Results null, so nothing is
    // lost.
    ZibKx_BrowseResponse_Initialize(&cResponse);
    cResponse.NoOfResults = 3;
    cResponse.Results = static_cast<ZibKx_BrowseResult*>(ZibKx_Memory_Alloc(3 * sizeof(ZibKx_BrowseResult)));
    for (int i = 0; i < 3; ++i) {
        ZibKx_BrowseResult_Initialize(&cResponse.Results[i]);
        cResponse.Results[i].StatusCode = 0x80350000u;
    }
    // Result 2 now carries a single reference, where the held array has two.
    cResponse.Results[2].NoOfReferences = 1;
    cResponse.Results[2].References =
        static_cast<ZibKx_ReferenceDescription*>(ZibKx_Memory_Alloc(sizeof(ZibKx_ReferenceDescription)));
    ZibKx_ReferenceDescription_Initialize(&cResponse.Results[2].References[0]);
    cResponse.Results[2].References[0].IsForward = 1;
    response.takeFrom(&cResponse);
    EXPECT_EQ(cResponse.Results, nullptr);
    // The held wrapper still shows 0 from the first response and not the new 0x80350000.
    EXPECT_EQ(own(heldResult->getStatusCode())->code(), 0u);
    EXPECT_EQ(heldReferences->size(), 2);
    // Read afresh through before, every position shows the new code, including position 0, whose
    // old wrapper is held.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(own(own(before->at(i))->getStatusCode())->code(), 0x80350000u) << i;
    auto references2 = own(own(before->at(2))->getReferences());
    ASSERT_EQ(references2->size(), 1);
    EXPECT_TRUE(own(references2->at(0))->getIsForward());

    // And back into C: an empty response leaves null arrays.
    ZibKx_BrowseResponse out;
    ZibKx_BrowseResponse_Initialize(&out);
    // A default response copies to C with both arrays null and both counts zero.
    ASSERT_TRUE(KxBrowseResponseClass().copyTo(&out));
    EXPECT_EQ(out.NoOfResults, 0);
    EXPECT_EQ(out.Results, nullptr);
    EXPECT_EQ(out.NoOfDiagnosticInfos, 0);
    EXPECT_EQ(out.DiagnosticInfos, nullptr);
    // The C structs are released: out, cResponse after the second takeFrom, and c, which still
    // owns the references copied into it.
    ZibKx_BrowseResponse_Clear(&out);
    ZibKx_BrowseResponse_Clear(&cResponse);
    ZibKx_BrowseResult_Clear(&c);
}

TEST(ViewMessagesConversion, TranslateResponseBetweenCAndTheWrappers)
{
    KxTranslateBrowsePathsToNodeIdsResponseClass response;
    std::unique_ptr<KxBrowsePathResultsClass> results(response.getResults());
    results->resize(1);
    std::unique_ptr<KxBrowsePathTargetsClass> targets(own(results->at(0))->getTargets());
    targets->resize(2);
    // The largest quint32 checks that the index crosses to C without truncation.
    own(targets->at(1))->setRemainingPathIndex(4294967295u);

    ZibKx_TranslateBrowsePathsToNodeIdsResponse c;
    ZibKx_TranslateBrowsePathsToNodeIdsResponse_Initialize(&c);
    ASSERT_TRUE(response.copyTo(&c));
    ASSERT_EQ(c.NoOfResults, 1);
    ASSERT_EQ(c.Results[0].NoOfTargets, 2);
    EXPECT_EQ(c.Results[0].Targets[1].RemainingPathIndex, 4294967295u);
    EXPECT_EQ(c.NoOfDiagnosticInfos, 0);
    EXPECT_EQ(c.DiagnosticInfos, nullptr);

    KxTranslateBrowsePathsToNodeIdsResponseClass received;
    // fetched is taken before takeFrom and afterwards equals the source results, so received fills
    // its own array in place.
    std::unique_ptr<KxBrowsePathResultsClass> fetched(received.getResults());
    received.takeFrom(&c);
    EXPECT_EQ(c.NoOfResults, 0);
    EXPECT_EQ(c.Results, nullptr);
    EXPECT_TRUE(fetched->equals(results.get()));
    // The whole response compares equal, so the header and the empty diagnostic infos also
    // survived the trip through C.
    EXPECT_TRUE(received.equals(&response));
    ZibKx_TranslateBrowsePathsToNodeIdsResponse_Clear(&c);
}

} // namespace
