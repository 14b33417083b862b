// The objects browser: a small script value (order, kinds, a wrapper
// class's members, excluded names, drag text, a borrowed root), the host's
// global object in the window, and value graphs that reach themselves.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtGui/QIcon>
#include <QtScript/QScriptEngine>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>

#include "qzibmainwindow.h"
#include "qzibobjectsmodel.h"

// A QObject class whose meta-object is handed to the script engine through newQMetaObject. Its
// properties, enum, invokable constructor, slot and signal become the member rows that the test
// expects under "KxThing".
class KxThingClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Count READ count)
    Q_PROPERTY(KxThingClass* Next READ next)
    Q_PROPERTY(Mode Kind READ kind)
public:
    // Registered with Q_ENUM so that the Kind property's type reads as "Mode", giving the row
    // "Kind [Mode]".
    enum Mode { Fast, Slow };
    Q_ENUM(Mode)
    Q_INVOKABLE explicit KxThingClass(QObject* parent = nullptr) : QObject(parent) {}
    // The getters return fixed values; the tests check only the names and types that the
    // meta-object reports.
    int count() const { return 1; }
    KxThingClass* next() const { return nullptr; }
    Mode kind() const { return Fast; }
public slots:
    // The pointer parameter shows as "take(KxThing)": the class suffix and the asterisk are
    // stripped. The row gets the function icon.
    void take(KxThingClass*) {}
signals:
    // Listed as "changed()" among the class's own members.
    void changed();
};

namespace {

// A native function that does nothing. It is attached as the static "make", which must be listed
// ahead of the meta-object members.
QScriptValue make(QScriptContext*, QScriptEngine* engine)
{
    return engine->undefinedValue();
}

// QIcon has no value comparison, so both icons are rendered at 16 pixels and their images are
// compared.
bool sameIcon(const QVariant& icon, const char* path)
{
    return icon.value<QIcon>().pixmap(16).toImage() == QIcon(QString::fromLatin1(path)).pixmap(16).toImage();
}

// Collects the column-0 display texts of the parent's children in row order. The default invalid
// parent means the top level.
QStringList rows(const QAbstractItemModel& model, const QModelIndex& parent = QModelIndex())
{
    QStringList names;
    for (int r = 0; r < model.rowCount(parent); ++r)
        names << model.index(r, 0, parent).data().toString();
    return names;
}

// Returns the first child of the parent whose text matches exactly. It returns an invalid index
// when no row matches, which the later isValid assertions catch.
QModelIndex find(const QAbstractItemModel& model, const QString& text, const QModelIndex& parent = QModelIndex())
{
    for (int r = 0; r < model.rowCount(parent); ++r)
        if (model.index(r, 0, parent).data().toString() == text)
            return model.index(r, 0, parent);
    return QModelIndex();
}

// An invalid script value still gives a well-formed model: no rows, one "Name" column, and no drag
// data for an empty selection.
TEST(Objects, AnInvalidValueGivesAnEmptyModel)
{
    QzibObjectsModel model{QScriptValue()};
    // Fatal mode aborts the test on the first violation of the item-model rules while the model is
    // used.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(model.mimeData({}), nullptr);
}

// Also covers ordering, icons per kind, the wrapper's members, drag text, and a second model
// rooted at an entry of the first.
TEST(Objects, ASmallValueSortedWithKindsMembersAndDragText)
{
    // The engine is destroyed at the end of the inner block, so every check below reads the model
    // after its source engine is gone.
    std::unique_ptr<QzibObjectsModel> model;
    {
        QScriptEngine engine;
        // By the expected rows, the boolean "flag", the null "nothing", "prototype" and the nested
        // "constructor" are left out. The string "toString" is kept.
        QScriptValue o = engine.evaluate(QStringLiteral(
            "({ b: 1, A: 'x', c: function() {}, KxThings: function() {}, flag: true, nothing: null,"
            "   toString: 'kept as text', prototype: { hidden: 1 }, nested: { n: 2, constructor: { deep: 3 } } })"));
        // Wraps the class's meta-object as a script value. Setting "make" on it adds a static
        // function beside the members that come from the meta-object.
        QScriptValue thing = engine.newQMetaObject(&KxThingClass::staticMetaObject);
        thing.setProperty(QStringLiteral("make"), engine.newFunction(make));
        o.setProperty(QStringLiteral("KxThing"), thing);
        model = std::make_unique<QzibObjectsModel>(o);
    }
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The order is plain code-unit order. Upper case sorts before lower case, so "A" and "KxThing"
    // precede "b", and "KxThing" precedes "KxThings" as its prefix.
    EXPECT_EQ(rows(*model), (QStringList{"A", "KxThing", "KxThings", "b", "c", "nested", "toString"}));
    const struct {
        const char* name;
        const char* icon;
    } kinds[] = {{"A", ":/images/property.png"},      {"KxThing", ":/images/object.png"},
                 {"KxThings", ":/images/object.png"}, {"b", ":/images/property.png"},
                 {"c", ":/images/function.png"},      {"nested", ":/images/object.png"}};
    for (const auto& k : kinds)
        EXPECT_TRUE(sameIcon(find(*model, k.name).data(Qt::DecorationRole), k.icon)) << k.name;
    // Only "n" appears under "nested"; its "constructor" with "deep" is dropped.
    EXPECT_EQ(rows(*model, find(*model, QStringLiteral("nested"))), QStringList{"n"});

    // The wrapper class: its static function first, then its members
    // sorted by their raw names, cleaned of the class suffix, the class
    // scope and the asterisks.
    const QModelIndex thing = find(*model, QStringLiteral("KxThing"));
    const QStringList members = rows(*model, thing);
    // At least one row ("make") must come before the first meta-object member. On failure, the
    // whole member list is printed.
    const int first = members.indexOf(QStringLiteral("Count [int]"));
    ASSERT_GE(first, 1) << members.join(QLatin1Char(',')).toStdString();
    EXPECT_LT(members.indexOf(QStringLiteral("make")), first);
    EXPECT_EQ(members.mid(first), (QStringList{"Count [int]", "Kind [Mode]", "KxThing()", "KxThing(QObject)",
                                               "Next [KxThing]", "changed()", "take(KxThing)"}));
    // QObject's own property, signals and slot must not appear; only members declared by the class
    // itself are listed.
    for (const char* hidden :
         {"objectName [QString]", "destroyed()", "destroyed(QObject)", "deleteLater()", "objectNameChanged(QString)"})
        EXPECT_FALSE(members.contains(QString::fromLatin1(hidden))) << hidden;
    EXPECT_TRUE(sameIcon(find(*model, QStringLiteral("take(KxThing)"), thing).data(Qt::DecorationRole),
                         ":/images/function.png"));
    EXPECT_TRUE(
        sameIcon(find(*model, QStringLiteral("KxThing()"), thing).data(Qt::DecorationRole), ":/images/object.png"));

    // Drag data for a member carries its bare name, without the bracketed type.
    const QModelIndex count = find(*model, QStringLiteral("Count [int]"), thing);
    std::unique_ptr<QMimeData> mime(model->mimeData({count}));
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), QStringLiteral("Count"));
    // Rows can be dragged but not edited.
    EXPECT_EQ(model->flags(count), Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled);
    // Only roles 0 and 1 are offered, that is Qt::DisplayRole and Qt::DecorationRole.
    EXPECT_EQ(model->itemData(count).keys(), (QList<int>{0, 1}));

    // The properties model shows the members of an entry of the other
    // model; an invalid index keeps them but still resets.
    QzibObjectsModel properties{QScriptValue()};
    QAbstractItemModelTester propertiesTester(&properties, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The second model takes its root from an index of the first and lists that entry's children.
    properties.sltSetRoot(find(*model, QStringLiteral("nested")));
    EXPECT_EQ(rows(properties), QStringList{"n"});
    QSignalSpy reset(&properties, &QAbstractItemModel::modelReset);
    // An invalid index leaves the current root in place, yet still emits exactly one modelReset.
    properties.sltSetRoot(QModelIndex());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(rows(properties), QStringList{"n"});
}

// Cycles must end the expansion, and a chain of 100 nested objects must stop at the depth bound.
TEST(Objects, AValueThatReachesItselfEnds)
{
    QScriptEngine engine;
    // Three shapes: a global property pointing at the global object, a two-object loop, and a
    // chain of 100 objects linked through "n".
    engine.evaluate(
        QStringLiteral("this.self = this;"
                       "var loop = { a: {} }; loop.a.back = loop;"
                       "var chain = {}; var at = chain; for (var i = 0; i < 100; ++i) { at.n = {}; at = at.n; }"));
    QzibObjectsModel model(engine.globalObject());
    const QModelIndex self = find(model, QStringLiteral("self"));
    ASSERT_TRUE(self.isValid());
    // "self" refers back to the root, so it is listed with the object icon but has no children.
    EXPECT_EQ(model.rowCount(self), 0);
    EXPECT_TRUE(sameIcon(self.data(Qt::DecorationRole), ":/images/object.png"));
    const QModelIndex a = find(model, QStringLiteral("a"), find(model, QStringLiteral("loop")));
    const QModelIndex back = find(model, QStringLiteral("back"), a);
    ASSERT_TRUE(back.isValid());
    // "back" leads to "loop", an entry above it on the same path, so it is not expanded again.
    EXPECT_EQ(model.rowCount(back), 0);
    // Below the depth bound nothing is expanded.
    int depth = 0;
    // Follows the first child downward while a level still has rows, counting the levels that are
    // expanded below "chain".
    for (QModelIndex at = find(model, QStringLiteral("chain")); model.rowCount(at) > 0; at = model.index(0, 0, at))
        ++depth;
    EXPECT_EQ(depth, QzibObjectsNode::kMaxDepth - 1);
}

// The window's model gets its rows some time after show, hence the polling wait of up to 10 s.
TEST(Objects, TheHostsGlobalObjectInTheWindow)
{
    QzibMainWindow window;
    window.show();
    QzibObjectsModel* model = window.scriptObjectsModel();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() > 10; }, 10000));
    EXPECT_TRUE(sameIcon(find(*model, QStringLiteral("print")).data(Qt::DecorationRole), ":/images/function.png"));
    EXPECT_TRUE(sameIcon(find(*model, QStringLiteral("KxNodeIds")).data(Qt::DecorationRole), ":/images/object.png"));
    const QModelIndex identifier = find(*model, QStringLiteral("Identifier"));
    ASSERT_TRUE(identifier.isValid());
    // The "Identifier" entry must list more than 500 members.
    EXPECT_GT(model->rowCount(identifier), 500);
    // An enumeration shows its own keys only, none of Qt's namespace.
    EXPECT_EQ(rows(*model, find(*model, QStringLiteral("NodeClass"))),
              (QStringList{"DataType", "Method", "Object", "ObjectType", "ReferenceType", "Unspecified", "Variable",
                           "VariableType", "View"}));
    const QStringList members = rows(*model, find(*model, QStringLiteral("KxRequestHeader")));
    // The regular expression accepts any single-word type after TimeoutHint, so only the name and
    // the bracket form are fixed.
    EXPECT_FALSE(members.filter(QRegularExpression(QStringLiteral("^TimeoutHint \\[\\w+\\]$"))).isEmpty())
        << members.join(QLatin1Char(',')).toStdString();
}

} // namespace

#include "objects_test.moc"
