// A small set of definitions shown in both trees:
//   group G1: unit U1 (initialise I, test cases A and B, clean-up C) and
//             unit U2 (test case X, no initialise or clean-up);
//   profiles of category Base: P1 includes U1; P2 includes P1 and U2;
//   profile P3 of an unknown category includes U2.
#pragma once

#include <QtTest/QAbstractItemModelTester>

#include <memory>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibprofilemodel.h"

namespace kxtest {

struct Definitions {
    // The model checker expands every profile it reaches, ten levels deep;
    // a test of rows not yet expanded attaches it later (attachProfileTester).
    explicit Definitions(bool checkProfileTreeNow = true)
    {
        g1 = new QzibConformanceGroup("G1");
        u1 = new QzibConformanceUnit("U1");
        u2 = new QzibConformanceUnit("U2");
        u1->setDescription("unit one");
        i = new QzibTestCaseNode("I");
        a = new QzibTestCaseNode("A");
        b = new QzibTestCaseNode("B");
        c = new QzibTestCaseNode("C");
        x = new QzibTestCaseNode("X");
        a->setDescription("first");
        u1->setInitTestCase(i);
        u1->addTestCase(a);
        u1->addTestCase(b);
        u1->setCleanupTestCase(c);
        u2->addTestCase(x);
        g1->addConformanceUnit(u1);
        g1->addConformanceUnit(u2);
        p1 = new QzibProfile("P1");
        p2 = new QzibProfile("P2");
        p3 = new QzibProfile("P3");
        p1->setCategory("Base");
        p2->setCategory("Base");
        p3->setCategory("Unknown");
        p1->addConformanceUnit(u1);
        p2->addIncludedProfile(p1);
        p2->addConformanceUnit(u2);
        p3->addConformanceUnit(u2);

        conformance = std::make_unique<QzibConformanceModel>();
        profiles = std::make_unique<QzibProfileModel>();
        conformanceTester = std::make_unique<QAbstractItemModelTester>(
            conformance.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        if (checkProfileTreeNow)
            attachProfileTester();
        conformance->addConformanceGroups({g1});
        profiles->addCategories({"Base"});
        profiles->addProfiles({p1, p2, p3});
    }
    ~Definitions()
    {
        // The trees go before the definitions they show.
        conformanceTester.reset();
        profileTester.reset();
        conformance.reset();
        profiles.reset();
        delete p1;
        delete p2;
        delete p3;
        delete g1;
        delete u1;
        delete u2;
    }

    void attachProfileTester()
    {
        profileTester = std::make_unique<QAbstractItemModelTester>(
            profiles.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    QModelIndex conf(std::initializer_list<int> rows) const { return at(conformance.get(), rows); }
    QModelIndex prof(std::initializer_list<int> rows) const { return at(profiles.get(), rows); }
    static QModelIndex at(QAbstractItemModel* m, std::initializer_list<int> rows)
    {
        // As a view does, a node is expanded before its rows are asked for.
        QModelIndex i;
        for (int r : rows) {
            if (m->canFetchMore(i))
                m->fetchMore(i);
            i = m->index(r, 0, i);
        }
        return i;
    }
    static int state(const QModelIndex& i) { return i.data(Qt::CheckStateRole).toInt(); }

    QzibConformanceGroup* g1;
    QzibConformanceUnit *u1, *u2;
    QzibTestCaseNode *i, *a, *b, *c, *x;
    QzibProfile *p1, *p2, *p3;
    std::unique_ptr<QzibConformanceModel> conformance;
    std::unique_ptr<QzibProfileModel> profiles;
    std::unique_ptr<QAbstractItemModelTester> conformanceTester, profileTester;
};

} // namespace kxtest
