// The transport the importer uses: the ingestion-API transport with its own control thread. The
// thread connects (logging in when asked) with a growing random back-off, sends batches while
// the queue has events and the server's retry delay has passed, closes and reopens the
// connection when its lifetime ("reconnect" minutes) ends, and reports a fatal problem through
// the error-report function.
//
// Contract for the importer:
// - Set _acceptCertificate and, when the password was not given on the command line, the
//   password re-entry function; then Configure with the options tree, then Start with the queue
//   and an error-report function, and wait (polling IsReadyToSend) until the first connection is
//   ready. Start returns false, with an error logged, when Configure has not run.
// - The error-report function receives, on the control thread, the exception that ends the
//   thread: std::runtime_error "Could not connect to server." / "Could not reconnect to
//   server." (too many failed connects), "Could not ingest to server. Please check connection
//   options." (eight send jobs in a row that ended with the connection closed), "Unable to
//   connect to server: invalid credentials." (a 401 login without re-entry, or after three),
//   "Unexpected response code: 403 ..." or "... 404 ..." (IsVersionNotSupported then tells which).
//   The transport stays until Stop.
// - A password re-entry function that gives no password (the user interrupted the run at the
//   question) ends the thread as Stop would, at once and without an error report: no request
//   follows it. The importer still has to stop the run, as it does for the interrupt.
// - Stop ends the thread promptly in every state: while it waits, in a connect back-off, while
//   the re-entry or certificate question waits (those must return when the run is interrupted,
//   as the console prompts do; a certificate question not yet asked is refused), and during a
//   request (a login or probe ends at its next check, a batch already on its way within the
//   stopping deadline). Then it closes the connection and keeps its deprecation notice:
//   IsDeprecated and GetDeprecationWarning stay valid after Stop.
// - Events still in the queue after Stop were neither ingested nor dropped.
//
//     ImporterApiTransport transport(stats, certificateFolder);
//     transport._acceptCertificate = &AskAcceptCertificate<CertX509>;
//     transport.SetPasswordFunction(&AskPasswordAgain);
//     transport.Configure(options);
//     transport.Start(&queue, [this](std::exception_ptr e) { Keep(e); });
//     while (!transport.IsReadyToSend()) boost::this_thread::sleep_for(boost::chrono::milliseconds(100));
//     ...
//     transport.Stop();
#pragma once

#include "common/cfapi/CFApiTransportBase.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What a worker thread hands the exception that ends it to.
using ReportExceptionFunctionType = std::function<void(std::exception_ptr)>;

class ImporterApiTransport : public CFApiTransportBase {
public:
    // The new password (UTF-8) when the server refused the login; asked at most three times.
    // No value: the question was interrupted (see above).
    using PasswordFunction = std::function<std::optional<std::string>()>;
    // Connect attempts back off with factors 1, 2, 4, ...; at this factor the transport gives up.
    static constexpr int32_t kBackoffLimit = 256;
    static constexpr int32_t kMaxPasswordRetries = 3;
    static constexpr int32_t kMaxFailedSends = 7;

    ImporterApiTransport(std::shared_ptr<EventStats> stats, const std::wstring& certificateFolder);
    ~ImporterApiTransport() override;

    // Loads the options with the authentication keys, then Reconnect. True.
    bool Configure(const Config& config) override;
    // Throws std::runtime_error: the importer starts with an error-report function.
    bool Start(EventQueueBase* queue) override;
    bool Stop() override;
    // Throws std::runtime_error: the options of a run never change.
    bool Reconfigure(const Config& config) override;
    std::wstring GetAgentId() const override;
    virtual bool Start(EventQueueBase* queue, ReportExceptionFunctionType reportException);

    void SetPasswordFunction(PasswordFunction passwordAgain) { _passwordAgain = std::move(passwordAgain); }
    // The queue's not-empty notifier: wakes the control thread.
    void OnQueueNotEmpty();
    // Set once the control thread has found the connection ready to send.
    bool IsReadyToSend() const { return _readyToSend.load() != 0; }
    // Whether the server marked a call as deprecated, and its "Warning" text ("" for none).
    bool IsDeprecated() const;
    std::string GetDeprecationWarning();

private:
    void ControlThreadFunc();
    // One pass of the control loop.
    void ControlStep();
    void DoConnectJob();
    // Leaves the thread when Stop has asked for it (also when an interruption was used up by a
    // callback that caught it).
    void CheckStop();
    // Closes the connection on purpose: no "Connection was lost".
    void CloseConnection();

    std::unique_ptr<boost::thread> _thread;
    boost::condition_variable _wakeUp;
    std::atomic<uint8_t> _readyToSend{0};
    ReportExceptionFunctionType _reportException;
    PasswordFunction _passwordAgain;
    int32_t _passwordRetries = 0;
    int32_t _failedSendCount = 0;
    // Set by Stop under the options mutex, before it wakes the thread.
    std::atomic<bool> _stopRequested{false};
};
