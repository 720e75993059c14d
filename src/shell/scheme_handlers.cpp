/*
 * Serves the embedded pages and the recordings to the web engine, one handler for each scheme. A
 * request passes a row of checks, and the first that fails ends the job with an error. What
 * remains is passed to the page bridge, or answered from a device that is a child of the job and
 * so lasts as long as the job does.
 */
#include "scheme_handlers.hpp"

#include <QBuffer>
#include <QMultiMap>
#include <QFile>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

#include <array>
#include <format>
#include <utility>

#include "logging/log.hpp"
#include "shell/asset_path.hpp"
#include "shell/embedded_files.hpp"
#include "shell/page_bridge.hpp"
#include "shell/url_schemes.hpp"

namespace quorvane::shell {

namespace {

constexpr std::string_view kTarget = "quorvane_lib::shell";

QMultiMap<QByteArray, QByteArray> common_headers() {
    // With nosniff the browser keeps to the declared type, so a page's extension must map to the
    // right one.
    return {{"Content-Security-Policy", QByteArray::fromStdString(content_security_policy())},
            {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace

QByteArray content_type_for(std::string_view path) {
    const std::string_view type = content_type_for_name(path);
    return QByteArray(type.data(), static_cast<qsizetype>(type.size()));
}

AppSchemeHandler::AppSchemeHandler(PageBridge& bridge, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), bridge_(bridge) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const std::string path = url.path(QUrl::FullyDecoded).toStdString();
    if (url.host() != QLatin1String("localhost")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Tested before the GET check, which would refuse the bridge's POST requests.
    if (path.starts_with(kBridgePath)) {
        bridge_.handle(job);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::string_view relative = path;
    // The lookup takes names without a leading slash: /a/b.js becomes a/b.js, and a bare / becomes
    // index.html.
    if (relative.starts_with('/')) relative.remove_prefix(1);
    if (relative.empty()) relative = "index.html";
    const EmbeddedFile* file = find_embedded(pages::embedded_files(), relative);
    if (!file) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto content = decompress(*file);
    if (!content) {
        logging::error(kTarget, "Embedded page {} is damaged", relative);
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // Allocated on the heap because the engine reads it after this function returns; it holds its
    // own copy of the bytes.
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(*content));
    buffer->open(QIODevice::ReadOnly);
    job->setAdditionalResponseHeaders(common_headers());
    job->reply(content_type_for(relative), buffer);
}

AssetSchemeHandler::AssetSchemeHandler(FolderResolver recordings_dir, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), recordings_dir_(std::move(recordings_dir)) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // The reason goes to the log only; the page sees just the error code.
    const auto refuse = [&](QWebEngineUrlRequestJob::Error error, std::string_view why) {
        logging::warn(kTarget, "Refused asset request {}: {}", url.toDisplayString().toStdString(), why);
        job->fail(error);
    };
    // The match is exact, so a request with an empty initiator is refused too.
    if (job->initiator().toString(QUrl::FullyEncoded).toStdString() != kAppOrigin)
        return refuse(QWebEngineUrlRequestJob::RequestDenied, "not requested by the app's pages");
    if (job->requestMethod() != "GET") return refuse(QWebEngineUrlRequestJob::RequestDenied, "method");
    if (url.host() != QLatin1String("localhost")) return refuse(QWebEngineUrlRequestJob::UrlNotFound, "host");
    const auto folder = recordings_dir_();
    if (!folder) return refuse(QWebEngineUrlRequestJob::RequestDenied, "no recordings folder");

    // The path is the URL-encoded absolute path after the first slash.
    std::string requested = url.path(QUrl::FullyDecoded).toStdString();
    // Only one slash goes: /%2Frec%2Fa.wav decodes to //rec/a.wav and leaves the absolute
    // /rec/a.wav.
    if (requested.starts_with('/')) requested.erase(0, 1);
    auto real = resolve_asset_path(*folder, requested);
    if (!real) {
        return real.error() == AssetRefusal::Denied ? refuse(QWebEngineUrlRequestJob::RequestDenied, "outside scope")
                                                     : refuse(QWebEngineUrlRequestJob::UrlNotFound, "not found");
    }
    auto* file = new QFile(QString::fromStdString(real->string()), job);
    if (!file->open(QIODevice::ReadOnly)) return refuse(QWebEngineUrlRequestJob::UrlNotFound, "cannot open");
    // The file opened is the one judged: a link swapped in meanwhile is refused.
    std::error_code ec;
    // The kernel's link for the descriptor names the file really open; if it was deleted since,
    // the name gains a suffix and the comparison fails too.
    const auto opened = std::filesystem::read_symlink(std::format("/proc/self/fd/{}", file->handle()), ec);
    if (ec || opened != *real) return refuse(QWebEngineUrlRequestJob::RequestDenied, "changed while opening");
    job->setAdditionalResponseHeaders({{"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}});
    // Typed by the resolved path, so a link's own extension does not count.
    job->reply(content_type_for(real->string()), file);
}

}  // namespace quorvane::shell
