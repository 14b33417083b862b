// The definition nodes: conformance groups, conformance units, their test
// cases and the profiles. They hold a project's definitions in memory; the
// project's maps own groups, units and profiles, a unit owns its test cases.
// Every node carries the user's check flag, shared by all the tree nodes
// that show it.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QIcon>

#include "qzibprojectinterface.h"

class QzibTreeNode;
class QzibProfile;
class QzibAbstractProfileNode;

// The position of the first character in `text` that the definition file
// cannot hold (a control character other than tab, line feed and carriage
// return, a lone surrogate, U+FFFE or U+FFFF), or -1 when there is none. The
// readers refuse such texts, so that what the program holds can be saved.
int kxFirstUnstorableCharacter(QStringView text);

// Told whenever a definition's check flag changed, after its tree nodes: for
// a model that follows definitions that no tree node of it shows yet.
class QzibCheckListener {
public:
    virtual ~QzibCheckListener() {}
    virtual void definitionCheckChanged(QzibAbstractProfileNode* definition, bool checked) = 0;
};

class QzibAbstractProfileNode {
public:
    explicit QzibAbstractProfileNode(const QString& name);
    virtual ~QzibAbstractProfileNode();
    virtual QIcon icon() = 0;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    bool isChecked() const { return m_checked; }
    // Stores the flag and tells every tree node of this definition, then
    // every listener, unless the flag already has that value.
    void setChecked(bool checked);
    // Called by the tree nodes only, when they are made and destroyed.
    void addTreeNode(QzibTreeNode* node) { m_treeNodes.append(node); }
    void removeTreeNode(QzibTreeNode* node) { m_treeNodes.removeOne(node); }
    QList<QzibTreeNode*> treeNodes() const { return m_treeNodes; }
    // A listener stays registered until it removes itself; it has to do so
    // before either of the two is destroyed.
    void addCheckListener(QzibCheckListener* listener) { m_listeners.append(listener); }
    void removeCheckListener(QzibCheckListener* listener);

private:
    Q_DISABLE_COPY(QzibAbstractProfileNode)
    QString m_name;
    bool m_checked = false;
    QList<QzibTreeNode*> m_treeNodes;
    // Held in place: a definition rarely has more than the one listener,
    // and a project holds very many definitions.
    QVarLengthArray<QzibCheckListener*, 1> m_listeners;
};

class QzibTestCaseNode : public QzibAbstractProfileNode, public QzibTestCaseNodeInterface {
public:
    explicit QzibTestCaseNode(const QString& name) : QzibAbstractProfileNode(name) {}
    // Chosen by "ClassName" on the first call and kept from then on.
    QIcon icon() override;

    QString description() const { return m_description; }
    void setDescription(const QString& d) { m_description = d; }
    // The value under `key`; `found` (when given) tells whether the key exists.
    QVariant property(const QString& key, bool* found = nullptr) const;
    void setProperty(const QString& key, const QVariant& value) { m_properties.insert(key, value); }
    void removeProperty(const QString& key) { m_properties.remove(key); }
    QMap<QString, QVariant> properties() const { return m_properties; }

    // What the run loops read and write.
    QString runName() const override { return name(); }
    QString runDescription() const override { return m_description; }
    bool runIsChecked() const override { return isChecked(); }
    QVariant runProperty(const QString& key) const override { return property(key); }
    QMap<QString, QVariant> runProperties() const override { return m_properties; }
    void runSetProperty(const QString& key, const QVariant& value) override { setProperty(key, value); }
    void runRemoveProperty(const QString& key) override { removeProperty(key); }

private:
    QString m_description;
    QMap<QString, QVariant> m_properties;
    bool m_iconComputed = false;
    QIcon m_icon;
};

class QzibConformanceUnit : public QzibAbstractProfileNode, public QzibConformanceUnitInterface {
public:
    explicit QzibConformanceUnit(const QString& name) : QzibAbstractProfileNode(name) {}
    // Deletes the test cases, the initialise and the clean-up test case.
    ~QzibConformanceUnit() override;
    QIcon icon() override;

    QString description() const { return m_description; }
    void setDescription(const QString& d) { m_description = d; }
    QString category() const { return m_category; }
    void setCategory(const QString& c) { m_category = c; }
    void setDerived(const QString& d) { m_derived = d; }
    void setUsed(bool used) { m_used = used; }

    QzibTestCaseNode* initTestCase() const { return m_init; }
    QzibTestCaseNode* cleanupTestCase() const { return m_cleanup; }
    // Each deletes the present test case of its role and takes the new one.
    void setInitTestCase(QzibTestCaseNode* node);
    void setCleanupTestCase(QzibTestCaseNode* node);

    QList<QzibTestCaseNode*> testCases() const { return m_testCases; }
    // Replaces the order of the list; deletes nothing.
    void setTestCases(const QList<QzibTestCaseNode*>& list) { m_testCases = list; }
    // Appends and takes ownership.
    void addTestCase(QzibTestCaseNode* node) { m_testCases.append(node); }
    // Removes the first occurrence; the caller owns the node afterwards.
    void removeTestCase(QzibTestCaseNode* node) { m_testCases.removeOne(node); }
    bool moveTestCaseUp(QzibTestCaseNode* node);
    bool moveTestCaseDown(QzibTestCaseNode* node);

    QList<QzibProfile*> profiles() const { return m_profiles; }
    void addProfile(QzibProfile* profile) { m_profiles.append(profile); }

    QString runName() const override { return name(); }
    QString runDescription() const override { return m_description; }
    QList<QzibTestCaseNodeInterface*> runTestCases() const override;
    QzibTestCaseNodeInterface* runInitTestCase() const override { return m_init; }
    QzibTestCaseNodeInterface* runCleanupTestCase() const override { return m_cleanup; }

private:
    QList<QzibProfile*> m_profiles;
    QList<QzibTestCaseNode*> m_testCases;
    QzibTestCaseNode* m_init = nullptr;
    QzibTestCaseNode* m_cleanup = nullptr;
    QString m_category;
    QString m_description;
    QString m_derived;
    bool m_used = false;
};

class QzibConformanceGroup : public QzibAbstractProfileNode, public QzibConformanceGroupInterface {
public:
    explicit QzibConformanceGroup(const QString& name) : QzibAbstractProfileNode(name) {}
    QIcon icon() override;

    QString description() const { return m_description; }
    void setDescription(const QString& d) { m_description = d; }
    QList<QzibConformanceUnit*> conformanceUnits() const { return m_units; }
    void addConformanceUnit(QzibConformanceUnit* unit) { m_units.append(unit); }

    QString runName() const override { return name(); }
    QString runDescription() const override { return m_description; }
    QList<QzibConformanceUnitInterface*> runConformanceUnits() const override;

private:
    QList<QzibConformanceUnit*> m_units;
    QString m_description;
};

class QzibProfile : public QzibAbstractProfileNode {
public:
    explicit QzibProfile(const QString& name) : QzibAbstractProfileNode(name) {}
    QIcon icon() override;

    QString category() const { return m_category; }
    void setCategory(const QString& c) { m_category = c; }
    QString description() const { return m_description; }
    void setDescription(const QString& d) { m_description = d; }
    QString uri() const { return m_uri; }
    void setUri(const QString& u) { m_uri = u; }

    QList<QzibProfile*> includedProfiles() const { return m_profiles; }
    void addIncludedProfile(QzibProfile* profile) { m_profiles.append(profile); }
    QList<QzibConformanceUnit*> conformanceUnits() const { return m_units; }
    // Appends the unit and records this profile in the unit's including profiles.
    void addConformanceUnit(QzibConformanceUnit* unit);

    // An include that `dropIncludeCycles` took out: the profile, the
    // include's position in its list as it was, and the included profile.
    struct DroppedInclude {
        QzibProfile* profile;
        int position;
        QzibProfile* included;
    };
    // Takes out every include that leads back to a profile on the path to
    // it, walking from each of `profiles` in list order and each profile's
    // includes in their order, so that no profile reaches itself afterwards.
    // Linear in the profiles and includes, and iterative: a chain of any
    // length costs no stack. Returns the includes taken out, in the order
    // found.
    static QVector<DroppedInclude> dropIncludeCycles(const QList<QzibProfile*>& profiles);

private:
    QList<QzibProfile*> m_profiles;
    QList<QzibConformanceUnit*> m_units;
    QString m_category;
    QString m_description;
    QString m_uri;
};
