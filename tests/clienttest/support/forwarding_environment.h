#ifndef KXTEST_FORWARDING_ENVIRONMENT_H
#define KXTEST_FORWARDING_ENVIRONMENT_H

// The project's side of the program for the forwarding server: the real
// settings model and client trace, nothing else. Shared by the end-to-end
// tests and the forwarding benchmark.
#include "qzibclienttracemodel.h"
#include "qzibplproject.h"
#include "qzibresultmodel.h"
#include "qzibsettingsmodel.h"

namespace kxtest {

class ForwardingProjectEnvironment : public QzibProjectEnvironment {
public:
    QzibStorageEngineInterface* storagePlugin(const QString&) override { return nullptr; }
    QzibPrompter* prompter() override { return nullptr; }
    QzibSettingsModelInterface* createSettingsModel(QObject* parent) override
    {
        return settings = new QzibSettingsModel(parent);
    }
    QzibLibModelInterface* createLibModel(QObject*) override { return nullptr; }
    QzibClientTraceModelInterface* createClientTraceModel(int capacity, QObject* parent) override
    {
        return trace = new QzibClientTraceModel(capacity, parent);
    }
    QzibResultModel* createResultModel(QObject* parent) override { return new QzibResultModel(parent); }
    void showSettingsDialog(QzibPLProject*) override {}

    QzibSettingsModel* settings = nullptr;
    QzibClientTraceModel* trace = nullptr;
};

} // namespace kxtest

#endif
