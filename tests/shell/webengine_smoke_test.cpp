// Qt WebEngine starts in this environment's X display and renders a page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>

TEST(Environment, WebEngineLoadsAPage) {
    // Set before the engine starts, because it reads its flags from the environment then.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    int argc = 1;
    char name[] = "webengine_smoke";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWebEngineView view;
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
        loaded = ok;
        app.quit();
    });
    // Ends the loop after 30 seconds if loadFinished never fires; `loaded` is then still false and
    // the test fails instead of hanging.
    QTimer::singleShot(30000, &app, &QApplication::quit);
    view.setHtml("<html><body>hello</body></html>");
    view.show();
    app.exec();
    EXPECT_TRUE(loaded);
}
