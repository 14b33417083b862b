// The details tree of a client-trace entry: the builder registry against
// the list of the details view, the node built from a wrapper with each
// kind of value, the arrays, the hidden password, the bounds of the tree and
// the model over it.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QAbstractItemModelTester>

#include <functional>
#include <memory>
#include <set>

#include "kxarrays_generated.h"
#include "kxbytestring.h"
#include "kxextensionobject.h"
#include "kxnodeid.h"
#include "kxstatuscode.h"
#include "kxstructures_generated.h"
#include "kxvariant.h"
#include "qzibdetailsbuilders.h"
#include "qzibdetailsmodel.h"
#include "qzibdetailsnode.h"
#include "stack/support/platform_fixture.h"

namespace {

const bool platform = kxtest::UsePlatform();

// A node's child by name (the first), or null.
QzibDetailsNode* child(const QzibDetailsNode* node, const QString& name)
{
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->name() == name)
            return node->child(i);
    return nullptr;
}

// The node at a path of names below `node`.
QzibDetailsNode* at(const QzibDetailsNode* node, const QStringList& path)
{
    const QzibDetailsNode* n = node;
    for (const QString& name : path) {
        n = child(n, name);
        if (!n)
            return nullptr;
    }
    return const_cast<QzibDetailsNode*>(n);
}

void visit(const QzibDetailsNode* node, const std::function<void(const QzibDetailsNode*)>& f)
{
    f(node);
    for (int i = 0; i < node->childCount(); ++i)
        visit(node->child(i), f);
}

// Builds the tree of an object the way the window does, under a model with
// its tester, so that every tree of these tests also passes the tester.
struct Shown {
    explicit Shown(QObject* object, const QString& name = QStringLiteral("Request"))
    {
        registerDetailsBuilders();
        auto* root = new QzibDetailsNode;
        node = new QzibDetailsNode(object);
        node->setName(name);
        root->appendChild(node);
        model.setRootNode(root);
    }
    QzibDetailsModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QzibDetailsNode* node;
};

TEST(DetailsRegistry, TheRowsAreTheDetailsViewsListAndASecondCallChangesNothing)
{
    using K = QzibDetailsKind;
    const std::set<std::pair<std::string, K>> expected = {
#include "details_expected_rows.inc"
    };
    ASSERT_EQ(expected.size(), 278u);
    std::set<std::pair<std::string, K>> generated;
    for (const QzibDetailsRow& row : qzibDetailsRows())
        generated.insert({row.typeName, row.kind});
    EXPECT_EQ(generated, expected);

    registerDetailsBuilders();
    const QMap<int, QzibDetailsBuilder> first = g_detailsBuilders;
    ASSERT_EQ(first.size(), 278);
    for (const QzibDetailsRow& row : qzibDetailsRows()) {
        const int id = QMetaType::type(row.typeName);
        ASSERT_NE(id, int(QMetaType::UnknownType)) << row.typeName;
        EXPECT_EQ(first.value(id), row.build) << row.typeName;
    }
    registerDetailsBuilders();
    EXPECT_EQ(g_detailsBuilders, first);
}

// Counts the nodes alive, to see that a replaced tree goes completely.
struct CountedNode : QzibDetailsNode {
    CountedNode() { ++alive; }
    ~CountedNode() override { --alive; }
    static inline int alive = 0;
};

TEST(DetailsModel, RootClearRolesFlagsAndReplacement)
{
    QzibDetailsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rootNode()->name(), QStringLiteral("Root"));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.hasChildren());
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Property"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));

    auto* root = new CountedNode;
    auto* structure = new CountedNode;
    structure->setName(QStringLiteral("Header"));
    auto* field = new CountedNode;
    field->setName(QStringLiteral("Handle"));
    field->setValue(7);
    structure->appendChild(field);
    root->appendChild(structure);
    model.setRootNode(root);
    const QModelIndex header = model.index(0, 0);
    const QModelIndex handle = model.index(0, 1, header);
    EXPECT_EQ(header.data(), QVariant(QStringLiteral("Header")));
    EXPECT_FALSE(model.index(0, 1).data().isValid()); // a structure row has no value
    EXPECT_EQ(handle.data(Qt::EditRole), QVariant(7));
    EXPECT_FALSE(handle.data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0);
    EXPECT_EQ(model.parent(handle), header);
    EXPECT_EQ(model.parent(header), QModelIndex());
    EXPECT_EQ(model.flags(handle), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
    EXPECT_FALSE(model.setData(handle, 8));
    EXPECT_EQ(handle.data(), QVariant(7));
    EXPECT_EQ(field->row(), 0);
    EXPECT_EQ(CountedNode::alive, 3);

    model.setRootNode(new QzibDetailsNode);
    EXPECT_EQ(CountedNode::alive, 0);
    model.clear();
    EXPECT_EQ(model.rootNode()->name(), QString());
    EXPECT_EQ(model.rowCount(), 0);
}

// Properties of each kind the node constructor renders itself.
const ZibKx_StatusCode kBadNodeIdUnknown = 0x80340000u;

class Fixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(double Ratio READ ratio)
    Q_PROPERTY(uchar Level READ level)
    Q_PROPERTY(Kind Known READ known)
    Q_PROPERTY(Kind Unknown READ unknown)
    Q_PROPERTY(float Scale READ scale)
    Q_PROPERTY(KxOpenSecureChannelRequestClass* NoBuilder READ noBuilder)
    Q_PROPERTY(KxNodeIdClass* Missing READ missing)
    Q_PROPERTY(KxStatusCodeClass* Status READ status)
public:
    enum Kind { Numeric = 0, String = 1 };
    Q_ENUM(Kind)
    double ratio() const { return 0.5; }
    uchar level() const { return 200; }
    Kind known() const { return Numeric; }
    Kind unknown() const { return Kind(7); }
    float scale() const { return 1.5f; }
    // Each read hands over a new wrapper, which the tree deletes.
    KxOpenSecureChannelRequestClass* noBuilder() const
    {
        auto* made = new KxOpenSecureChannelRequestClass;
        handedOut = made;
        return made;
    }
    KxNodeIdClass* missing() const { return nullptr; }
    KxStatusCodeClass* status() const
    {
        auto* code = new KxStatusCodeClass;
        code->setCode(0x80340000u);
        return code;
    }
    mutable QPointer<QObject> handedOut;
};

TEST(DetailsNode, EachKindOfPropertyValue)
{
    Fixture fixture;
    QObject inner;
    inner.setProperty("Depth", 3);
    fixture.setProperty("Inner", QVariant::fromValue(&inner));
    fixture.setProperty("Plain", 2.25);
    Shown shown(&fixture, QStringLiteral("Top"));
    const QzibDetailsNode* top = shown.node;
    EXPECT_EQ(top->name(), QStringLiteral("Top"));
    EXPECT_FALSE(top->value().isValid());
    const QStringList names = {"Ratio",     "Level",   "Known",  "Unknown", "Scale",
                               "NoBuilder", "Missing", "Status", "Inner",   "Plain"};
    ASSERT_EQ(top->childCount(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(top->child(i)->name(), names.at(i));
    EXPECT_EQ(child(top, "Ratio")->value(), QVariant(QStringLiteral("0.500000")));
    EXPECT_EQ(child(top, "Level")->value(), QVariant(200));
    EXPECT_EQ(child(top, "Known")->value(), QVariant(QStringLiteral("Numeric (0)")));
    EXPECT_EQ(child(top, "Unknown")->value(), QVariant(QStringLiteral("7"))); // no blank name before it
    EXPECT_EQ(child(top, "Scale")->value(), QVariant(1.5f));                  // only doubles become text
    // A wrapper type without a builder: its name only, and the wrapper read is gone.
    EXPECT_FALSE(child(top, "NoBuilder")->value().isValid());
    EXPECT_EQ(child(top, "NoBuilder")->childCount(), 0);
    EXPECT_TRUE(fixture.handedOut.isNull());
    EXPECT_FALSE(child(top, "Missing")->value().isValid());
    EXPECT_EQ(child(top, "Missing")->childCount(), 0);
    EXPECT_EQ(child(top, "Status")->value().toString(), KxStatusCodeClass(&kBadNodeIdUnknown).toString());
    EXPECT_TRUE(child(top, "Status")->value().toString().contains(QLatin1String("80340000")));
    EXPECT_EQ(child(top, "Status")->childCount(), 0);
    // A dynamic QObject: its subtree, named after the property.
    EXPECT_EQ(at(top, {"Inner", "Depth"})->value(), QVariant(3));
    EXPECT_EQ(child(top, "Plain")->value(), QVariant(2.25)); // dynamic values as they are
}

TEST(DetailsNode, WrappersStructuresVariantsAndBodies)
{
    KxNodeIdClass pump(QStringLiteral("Pump"), 2);
    KxReadValueIdClass id;
    id.setNodeId(&pump);
    Shown shown(&id);
    const QzibDetailsNode* node = at(shown.node, {"NodeId"});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->value(), QVariant(QStringLiteral("ns=2;s=Pump")));
    EXPECT_EQ(at(node, {"IdentifierType"})->value(), QVariant(QStringLiteral("String (1)")));
    EXPECT_EQ(at(node, {"NamespaceIndex"})->value().toInt(), 2);

    // A structure: no value, its fields below.
    KxReadRequestClass request;
    Shown read(&request);
    const QzibDetailsNode* header = child(read.node, "RequestHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->value().isValid());
    EXPECT_NE(child(header, "RequestHandle"), nullptr);
    // A mask's value: its name where the enumeration has one, else the
    // number alone.
    const struct {
        int mask;
        const char* shown;
    } masks[] = {{0, "0"}, {1023, "All (1023)"}, {3, "ServiceSymbolicIdAndText (3)"}, {5, "5"}};
    for (const auto& m : masks) {
        std::unique_ptr<KxRequestHeaderClass> requestHeader(request.getRequestHeader());
        requestHeader->setReturnDiagnostics(KxDiagnosticsMask::DiagnosticsMask(m.mask));
        Shown shownRequest(&request);
        EXPECT_EQ(at(shownRequest.node, {"RequestHeader", "ReturnDiagnostics"})->value(),
                  QVariant(QLatin1String(m.shown)))
            << m.mask;
    }

    // A Variant holding a node id shows it through a temporary wrapper, which
    // leaves the node id's private part as it was.
    KxVariantClass variant;
    variant.setNodeId(&pump);
    KxDataValueClass value;
    value.setValue(&variant);
    std::unique_ptr<KxVariantClass> held(value.getValue());
    const KxPrivateBase* part = nullptr;
    {
        std::unique_ptr<KxNodeIdClass> nodeId(held->toNodeId());
        ASSERT_NE(nodeId, nullptr);
        part = nodeId->privatePart();
    }
    const int before = part->refCount();
    {
        Shown data(&value);
        EXPECT_EQ(at(data.node, {"Value", "NodeId"})->value(), QVariant(QStringLiteral("ns=2;s=Pump")));
        EXPECT_EQ(at(data.node, {"Value", "DataType"})->value(), QVariant(QStringLiteral("NodeId (17)")));
        EXPECT_NE(at(data.node, {"Value", "NodeId", "IdentifierType"}), nullptr);
        EXPECT_FALSE(at(data.node, {"StatusCode"})->value().toString().isEmpty());
    }
    EXPECT_EQ(part->refCount(), before);

    // An extension object's binary body and a structure body.
    KxByteStringClass bytes;
    bytes.setLength(2);
    bytes.byteString()->Data[0] = 0xAB;
    bytes.byteString()->Data[1] = 0xCD;
    KxExtensionObjectClass binary;
    binary.setBinary(&bytes);
    Shown body(&binary);
    EXPECT_EQ(child(body.node, "Binary")->value(), QVariant(bytes.toString()));
    KxRangeClass range;
    range.setHigh(9.5);
    KxExtensionObjectClass structure;
    structure.setRange(&range);
    Shown ranged(&structure);
    const QzibDetailsNode* rangeNode = child(ranged.node, "Range");
    ASSERT_NE(rangeNode, nullptr);
    EXPECT_FALSE(rangeNode->value().isValid());
    EXPECT_EQ(child(rangeNode, "High")->value(), QVariant(QStringLiteral("9.500000")));
}

// A Variant's array property as its tree shows it: the count, then the
// children "[i]" with the elements, numbers kept as numbers.
TEST(DetailsArrays, VariantArraysOfEveryRendering)
{
    KxBooleansClass booleans(3);
    booleans.setAt(0, 1);
    booleans.setAt(2, 1);
    KxSBytesClass sbytes(1);
    sbytes.setAt(0, -1);
    KxBytesClass bytes(1);
    bytes.setAt(0, 255);
    KxInt16sClass int16s(1);
    int16s.setAt(0, -2);
    KxUInt16sClass uint16s(1);
    uint16s.setAt(0, 65535);
    KxUInt32sClass uint32s(1);
    uint32s.setAt(0, 4294967295u);
    KxInt32sClass eleven(11);
    for (int i = 0; i < 11; ++i)
        eleven.setAt(i, i * 10);
    KxStringsClass strings(2);
    strings.setAt(0, QStringLiteral("a"));
    KxNodeIdsClass nodeIds(1);
    KxNodeIdClass pump(QStringLiteral("Pump"), 2);
    nodeIds.setAt(0, &pump);

    const struct {
        const char* property;
        std::function<void(KxVariantClass&)> set;
        QVariantList values;
    } cases[] = {
        {"BooleanArray", [&](KxVariantClass& v) { v.setBooleanArray(&booleans); }, {1, 0, 1}},
        {"SByteArray", [&](KxVariantClass& v) { v.setSByteArray(&sbytes); }, {-1}},
        {"ByteArray", [&](KxVariantClass& v) { v.setByteArray(&bytes); }, {255}},
        {"Int16Array", [&](KxVariantClass& v) { v.setInt16Array(&int16s); }, {-2}},
        {"UInt16Array", [&](KxVariantClass& v) { v.setUInt16Array(&uint16s); }, {65535}},
        {"UInt32Array", [&](KxVariantClass& v) { v.setUInt32Array(&uint32s); }, {QVariant(4294967295u)}},
        {"Int32Array",
         [&](KxVariantClass& v) { v.setInt32Array(&eleven); },
         {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {"StringArray", [&](KxVariantClass& v) { v.setStringArray(&strings); }, {QStringLiteral("a"), QString()}},
        {"NodeIdArray", [&](KxVariantClass& v) { v.setNodeIdArray(&nodeIds); }, {QStringLiteral("ns=2;s=Pump")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        KxVariantClass variant;
        c.set(variant);
        const KxPrivateBase* part = variant.property(c.property).isValid()
                                        ? *static_cast<KxPrivateBase* const*>(variant.property(c.property).constData())
                                        : nullptr;
        ASSERT_NE(part, nullptr);
        const int before = part->refCount();
        {
            Shown shown(&variant);
            const QzibDetailsNode* array = child(shown.node, c.property);
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(array->value(), QVariant(QStringLiteral("Size: %1").arg(c.values.size())));
            ASSERT_EQ(array->childCount(), c.values.size());
            for (int i = 0; i < c.values.size(); ++i) {
                EXPECT_EQ(array->child(i)->name(), QStringLiteral("[%1]").arg(i));
                EXPECT_EQ(array->child(i)->value(), c.values.at(i)) << i;
                EXPECT_EQ(array->child(i)->value().userType(), c.values.at(i).userType()) << i;
            }
        }
        EXPECT_EQ(part->refCount(), before);
    }

    // Node id elements show their text and, below, their properties.
    KxVariantClass ids;
    ids.setNodeIdArray(&nodeIds);
    Shown shownIds(&ids);
    EXPECT_EQ(at(shownIds.node, {"NodeIdArray", "[0]", "NamespaceIndex"})->value().toInt(), 2);

    // An array of Variants: one child per element Variant with its content.
    KxVariantClass first;
    first.setInt32Array(&eleven);
    KxVariantsClass variants(2);
    variants.setAt(0, &first);
    KxVariantClass outer;
    outer.setVariantArray(&variants);
    Shown nested(&outer);
    EXPECT_EQ(at(nested.node, {"VariantArray"})->value(), QVariant(QStringLiteral("Size: 2")));
    EXPECT_EQ(at(nested.node, {"VariantArray", "[0]", "Int32Array", "[10]"})->value(), QVariant(100));
    EXPECT_FALSE(at(nested.node, {"VariantArray", "[0]"})->value().isValid());

    // An empty array: the count 0, no children.
    KxInt32sClass none(0);
    KxVariantClass empty;
    empty.setInt32Array(&none);
    Shown shownEmpty(&empty);
    EXPECT_EQ(at(shownEmpty.node, {"Int32Array"})->value(), QVariant(QStringLiteral("Size: 0")));
    EXPECT_EQ(at(shownEmpty.node, {"Int32Array"})->childCount(), 0);
}

TEST(DetailsArrays, ArraysOfStructuresAndArraysInsideThem)
{
    KxReadValueIdsClass ids(2);
    KxReadRequestClass request;
    request.setNodesToRead(&ids);
    Shown read(&request);
    const QzibDetailsNode* nodes = child(read.node, "NodesToRead");
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(nodes->value(), QVariant(QStringLiteral("Size: 2")));
    ASSERT_EQ(nodes->childCount(), 2);
    EXPECT_FALSE(nodes->child(1)->value().isValid());
    EXPECT_EQ(at(nodes, {"[1]", "NodeId"})->value(), QVariant(QStringLiteral("i=0")));

    KxReferenceDescriptionsClass references(3);
    KxBrowseResultClass result;
    result.setReferences(&references);
    KxBrowseResultsClass results(1);
    results.setAt(0, &result);
    KxBrowseResponseClass response;
    response.setResults(&results);
    Shown browse(&response, QStringLiteral("Response"));
    EXPECT_EQ(at(browse.node, {"Results", "[0]", "References"})->value(), QVariant(QStringLiteral("Size: 3")));
    EXPECT_NE(at(browse.node, {"Results", "[0]", "References", "[2]", "NodeId"}), nullptr);
}

// The password of a user name token shows its length only, as a property of
// the token and as the body of an ActivateSession request's identity token.
TEST(DetailsNode, APasswordShowsItsLengthOnly)
{
    registerDetailsBuilders(); // installs the body types the token needs as a body
    KxByteStringClass password;
    password.setLength(7);
    memcpy(password.byteString()->Data, "s3cret!", 7);
    KxByteStringClass name;
    KxUserNameIdentityTokenClass token;
    token.setPassword(&password);
    KxExtensionObjectClass identity;
    identity.setUserNameIdentityToken(&token);
    KxActivateSessionRequestClass request;
    request.setUserIdentityToken(&identity);

    for (QObject* object : {static_cast<QObject*>(&token), static_cast<QObject*>(&request)}) {
        Shown shown(object);
        const QzibDetailsNode* hidden =
            object == &token ? child(shown.node, "Password")
                             : at(shown.node, {"UserIdentityToken", "UserNameIdentityToken", "Password"});
        ASSERT_NE(hidden, nullptr) << object->metaObject()->className();
        EXPECT_EQ(hidden->value(), QVariant(QStringLiteral("size=7, data=<hidden>")));
        EXPECT_EQ(hidden->childCount(), 0);
        visit(shown.model.rootNode(), [](const QzibDetailsNode* node) {
            const QString text = node->value().toString();
            EXPECT_FALSE(text.contains(QLatin1String("s3cret"))) << node->name().toStdString();
            EXPECT_FALSE(text.contains(QLatin1String("7333637265"), Qt::CaseInsensitive)) << node->name().toStdString();
        });
    }
    // The record keeps the bytes.
    std::unique_ptr<KxByteStringClass> kept(token.getPassword());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(kept->byteString()->Data), 7), QByteArray("s3cret!"));
}

// A value that holds itself (a DataValue in its own Variant) and a chain of
// objects deeper than the bound: the build ends, the repeated value shows its
// name only, and no path is deeper than 256 levels.
TEST(DetailsNode, TheTreeIsBounded)
{
    KxDataValueClass value;
    KxVariantClass variant;
    variant.setDataValue(&value);
    value.setValue(&variant);
    {
        // The outer wrapper is no builder's value: its data repeats once.
        Shown shown(&value);
        const QzibDetailsNode* inner = at(shown.node, {"Value", "DataValue"});
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->childCount(), 4);
        const QzibDetailsNode* repeated = child(inner, "Value");
        ASSERT_NE(repeated, nullptr);
        EXPECT_EQ(repeated->childCount(), 0);
        EXPECT_FALSE(repeated->value().isValid());
    }
    KxVariantClass none;
    value.setValue(&none); // ends the cycle, so that the parts are freed

    std::vector<std::unique_ptr<QObject>> chain;
    for (int i = 0; i < 300; ++i) {
        chain.push_back(std::make_unique<QObject>());
        if (i > 0)
            chain[i - 1]->setProperty("next", QVariant::fromValue(chain[i].get()));
    }
    Shown shown(chain.front().get());
    int depth = 0;
    for (const QzibDetailsNode* n = shown.node; n && n->childCount(); n = n->child(0))
        ++depth;
    EXPECT_EQ(depth, QzibDetailsPath::kMaxDepth);
}

} // namespace

#include "details_test.moc"
