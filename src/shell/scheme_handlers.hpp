#pragma once
// Handlers of the shell's two URL schemes.
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <functional>
#include <optional>

namespace quorvane::shell {

class PageBridge;

// The app origin: the embedded pages (with the content-security policy as a
// response header) and, under the bridge path, the page bridge.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AppSchemeHandler(PageBridge& bridge, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    PageBridge& bridge_;
};

// The asset origin: asset://localhost/<URL-encoded absolute path>, serving only
// files inside the recordings folder. Range requests are answered by the web
// engine from the seekable file device.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using FolderResolver = std::function<std::optional<std::filesystem::path>()>;
    AssetSchemeHandler(FolderResolver recordings_dir, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    FolderResolver recordings_dir_;
};

// Content type by file name extension.
QByteArray content_type_for(std::string_view path);

}  // namespace quorvane::shell
