// The second anchor of the start-up benchmark: the program's own Designer
// form (through uic, with the program's resources) and its nine docks in
// their areas and tabs, empty, shown offscreen. What the program adds to its
// first paint beyond this is its own start-up work.
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>

#include "ui_mainwindow.h"

namespace {

class FormWindow : public QMainWindow, public Ui_MainWindow {
public:
    FormWindow()
    {
        setupUi(this);
        static const char* const titles[9] = {"Conformance Units", "Profiles",     "Library",
                                              "Results",           "Client Trace", "Trace",
                                              "Script Output",     "Objects",      "Objects Properties"};
        QDockWidget* docks[9];
        for (int i = 0; i < 9; ++i) {
            docks[i] = new QDockWidget(QString::fromLatin1(titles[i]), this);
            docks[i]->setObjectName(QString::fromLatin1(titles[i]));
            m_pMenuView->addAction(docks[i]->toggleViewAction());
        }
        auto* tabs = new QTabWidget;
        tabs->setMovable(true);
        tabs->setTabsClosable(true);
        setCentralWidget(tabs);
        addDockWidget(Qt::LeftDockWidgetArea, docks[1]);
        tabifyDockWidget(docks[1], docks[0]);
        tabifyDockWidget(docks[0], docks[2]);
        addDockWidget(Qt::BottomDockWidgetArea, docks[3]);
        tabifyDockWidget(docks[3], docks[6]);
        tabifyDockWidget(docks[6], docks[4]);
        tabifyDockWidget(docks[4], docks[5]);
        addDockWidget(Qt::RightDockWidgetArea, docks[7]);
        addDockWidget(Qt::RightDockWidgetArea, docks[8]);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(kxprobolex);
    FormWindow window;
    window.show();
    return QApplication::exec();
}
