// The comparison program of the start-up and memory benchmark: a bare Qt
// WebEngine program with four views of static pages, built the plain way
// (default profile, default settings), the main view shown and the others
// hidden. Its only argument is the folder holding index.html, overlay.html,
// setup.html and update.html.
#include <QApplication>
#include <QDir>
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

namespace {

struct View {
    const char* page;
    int width;
    int height;
    bool shown;
};

constexpr std::array<View, 4> kViews{{
    {"index.html", 1000, 700, true},
    {"overlay.html", 440, 90, false},
    {"update.html", 500, 420, false},
    {"setup.html", 680, 500, false},
}};

// Chromium refuses to run as root with its sandbox; the program measured
// beside this one runs under the same switches there.
void prepare_for_root() {
    if (::geteuid() != 0) return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag : {"--no-sandbox", "--disable-gpu"})
        if (!flags.contains(flag)) flags += QByteArray(flags.isEmpty() ? "" : " ") + flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace

int main(int argc, char** argv) {
    prepare_for_root();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        qCritical("usage: bare_webview PAGES_DIR");
        return 2;
    }
    const QDir pages(args[1]);
    std::vector<std::unique_ptr<QWebEngineView>> views;
    for (const View& spec : kViews) {
        auto view = std::make_unique<QWebEngineView>();
        view->resize(spec.width, spec.height);
        view->load(QUrl::fromLocalFile(pages.absoluteFilePath(QString::fromLatin1(spec.page))));
        if (spec.shown) view->show();
        views.push_back(std::move(view));
    }
    return QApplication::exec();
}
