// The editor's margin: it paints and handles the mouse through its editor.
#pragma once

#include <QtWidgets/QWidget>

class TextEdit;

class TextEditExtraArea : public QWidget {
    Q_OBJECT
public:
    explicit TextEditExtraArea(TextEdit* editor);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TextEdit* m_editor;
};
