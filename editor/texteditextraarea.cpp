/*
 * A margin widget with no drawing or mouse logic of its own: its size hint, painting and mouse
 * presses, releases and moves all go to the editor's extraArea methods, and wheel turns go to the
 * editor's viewport so that the text scrolls.
 */
#include "texteditextraarea.h"

#include <QtCore/QCoreApplication>

#include "textedit.h"

TextEditExtraArea::TextEditExtraArea(TextEdit* editor) : QWidget(editor), m_editor(editor)
{
    // Qt fills the background with the palette colour before each paint event, so the editor's
    // paint code starts on a cleared area.
    setAutoFillBackground(true);
}

QSize TextEditExtraArea::sizeHint() const
{
    return QSize(m_editor->extraAreaWidth(), 0);
}

void TextEditExtraArea::paintEvent(QPaintEvent* event)
{
    m_editor->extraAreaPaintEvent(event);
}

void TextEditExtraArea::mousePressEvent(QMouseEvent* event)
{
    m_editor->extraAreaMouseEvent(event);
}

void TextEditExtraArea::mouseReleaseEvent(QMouseEvent* event)
{
    m_editor->extraAreaMouseEvent(event);
}

void TextEditExtraArea::mouseMoveEvent(QMouseEvent* event)
{
    m_editor->extraAreaMouseEvent(event);
}

void TextEditExtraArea::wheelEvent(QWheelEvent* event)
{
    QCoreApplication::sendEvent(m_editor->viewport(), event);
}
