#pragma once
// SIGTERM, SIGINT and SIGHUP end the event loop in order (so the exit hook
// runs) instead of killing the process outright.
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quorvane::shell {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorvane::shell
