/*
 * Builds the editor's layout over a document; block bounding rectangles come unchanged from the
 * plain-text base layout.
 */
#include "texteditdocumentlayout.h"

TextEditDocumentLayout::TextEditDocumentLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {}

QRectF TextEditDocumentLayout::blockBoundingRect(const QTextBlock& block) const
{
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}
