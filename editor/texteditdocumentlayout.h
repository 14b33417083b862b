// The editor's document layout: it also keeps the revision of the last save
// (for the change bars), how many lines carry two markers (which widens the
// margin) and the line of the execution marker.
#pragma once

#include <QtWidgets/QPlainTextDocumentLayout>

class TextEditDocumentLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    explicit TextEditDocumentLayout(QTextDocument* document);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

    int lastSaveRevision = 0;
    int doubleMarkerLines = 0;
    int executionLine = -1;
};
