#include "importer/ImporterApiTransport.h"

#include "common/core/Config.h"
#include "common/platform/Console.h"
#include "common/platform/ThreadId.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"
#include "importer/EventQueueBase.h"

#include <openssl/crypto.h>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

ImporterApiTransport::ImporterApiTransport(std::shared_ptr<EventStats> stats, const std::wstring& certificateFolder)
    : CFApiTransportBase(std::move(stats), certificateFolder) {}

ImporterApiTransport::~ImporterApiTransport() {
    try {
        Stop();
    } catch (...) {
        // A destructor never throws; Stop fails only when the system does.
    }
}

bool ImporterApiTransport::Configure(const Config& config) {
    {
        boost::lock_guard<boost::mutex> lock(_optionsMutex);
        _options = ConnectionOptions::Load(config, true);
    }
    Reconnect();
    return true;
}

bool ImporterApiTransport::Start(EventQueueBase*) {
    throw std::runtime_error(
        "ImporterApiTransport::Start(EventQueueBase* queue) should not be called. Call Start() function that gets "
        "ReportExceptionFunctionType object.");
}

bool ImporterApiTransport::Reconfigure(const Config&) {
    throw std::runtime_error("ImporterApiTransport::Reconfigure() should not be called.");
}

std::wstring ImporterApiTransport::GetAgentId() const { return L"SupportBundleImporter"; }

bool ImporterApiTransport::Start(EventQueueBase* queue, ReportExceptionFunctionType reportException) {
    if (!_cfapiConnection) {
        LOG_ERROR << "Start [Error: _cfapiConnection not initialized."
                  << " Call ImporterApiTransport::Configure first!]";
        return false;
    }
    _queue = queue;
    _queue->RegisterNotEmptyNotifier([this] { OnQueueNotEmpty(); });
    _reportException = std::move(reportException);
    _stopRequested.store(false);
    _thread = std::make_unique<boost::thread>([this] { ControlThreadFunc(); });
    return true;
}

bool ImporterApiTransport::Stop() {
    if (_thread) {
        {
            boost::lock_guard<boost::mutex> lock(_optionsMutex);
            _stopRequested.store(true);
        }
        // A request that the stop cuts short does not count as a lost connection.
        _connected.store(0);
        _thread->interrupt();
        _wakeUp.notify_all();
        _connectCondition.notify_all();
        _thread->join();
        _thread.reset();
    }
    if (_queue) {
        _queue->UnregisterNotEmptyNotifier();
        _queue = nullptr;
    }
    if (_cfapiConnection) {
        if (_cfapiConnection->GetState() != CurlConnection::Disconnected) CloseConnection();
        KeepDeprecation(*_cfapiConnection);
        _cfapiConnection.reset();
    }
    return true;
}

void ImporterApiTransport::OnQueueNotEmpty() {
    boost::lock_guard<boost::mutex> lock(_optionsMutex);
    _wakeUp.notify_one();
}

bool ImporterApiTransport::IsDeprecated() const {
    if (!_thread && _cfapiConnection && _cfapiConnection->IsDeprecated()) return true;
    return _deprecated;
}

std::string ImporterApiTransport::GetDeprecationWarning() {
    // The connection belongs to the control thread while it runs.
    if (!_thread && _cfapiConnection) KeepDeprecation(*_cfapiConnection);
    return _deprecationWarning;
}

void ImporterApiTransport::CheckStop() {
    boost::this_thread::interruption_point();
    if (_stopRequested.load()) throw boost::thread_interrupted();
}

void ImporterApiTransport::CloseConnection() {
    _connected.store(0);
    _cfapiConnection->Disconnect();
}

void ImporterApiTransport::ControlThreadFunc() {
    Logger::LogThreadId("ImporterApiTransport", CurrentThreadId());
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    _lastSendTime = NowMs();
    try {
        for (;;) ControlStep();
    } catch (const boost::thread_interrupted&) {
        if (g_debugLevel != 0) LOG_DEBUG << "ImporterApiTransport Control thread interrupted.";
    } catch (...) {
        if (_reportException) _reportException(std::current_exception());
    }
    OPENSSL_thread_stop();
    if (g_debugLevel != 0) LOG_DEBUG << "ImporterApiTransport thread finished.";
}

void ImporterApiTransport::ControlStep() {
    CheckStop();
    if (_failedSendCount > kMaxFailedSends) {
        throw std::runtime_error("Could not ingest to server. Please check connection options.");
    }
    const CurlConnection::State state = _cfapiConnection->GetState();
    if (state == CurlConnection::Disconnected) {
        _connectTime = NowMs();
        DoConnectJob();
        return;
    }
    if (state != CurlConnection::ReadyToSend) {
        // Only a request that ended half-way leaves another state behind, and it would stay: start
        // the connection afresh instead of looking at it again without end.
        _cfapiConnection->Disconnect();
        return;
    }

    _readyToSend.store(1);
    boost::unique_lock<boost::mutex> lock(_optionsMutex);
    const int64_t now = NowMs();
    const int64_t sendDelay = int64_t(_retryAfterMs) + _lastSendTime - now;
    const int64_t lifetime = int64_t(_options._reconnect) * _timings.reconnectUnitMs + _connectTime - now;
    if (lifetime <= 0) {
        if (g_debugLevel != 0) LOG_DEBUG << "Take a moment to disconnect...";
        lock.unlock();
        _readyToSend.store(0);
        CloseConnection();
        return;
    }
    if (sendDelay <= 0 && _queue->HasEvents()) {
        lock.unlock();
        DoSendJob();
        if (_cfapiConnection->GetState() != CurlConnection::Disconnected) {
            _failedSendCount = 0;
        } else {
            ++_failedSendCount;
        }
        return;
    }
    if (g_debugLevel != 0) LOG_DEBUG << "ControlThreadFunc thread waiting...";
    int64_t wait = std::min(sendDelay, lifetime);
    if (wait <= 0) wait = _timings.idleWaitMs;
    // Stop and the notifier both signal under this mutex, so neither is missed between the
    // checks above and the wait.
    if (!_stopRequested.load()) _wakeUp.wait_for(lock, boost::chrono::milliseconds(wait));
}

void ImporterApiTransport::DoConnectJob() {
    const int32_t factor = _connectBackoff;
    if (factor >= kBackoffLimit) {
        throw std::runtime_error(_connectionLost.load() != 0 ? "Could not reconnect to server."
                                                             : "Could not connect to server.");
    }
    _connectBackoff = factor * 2;
    const int32_t most = std::min(factor - 1, 20);
    if (most > 0) {
        const int32_t seconds = most - std::rand() % (most / 2 + 1);
        LOG_TRACE << "DoConnectJob ["
                  << "Postpone connection by " << seconds << " sec"
                  << "]";
        ConsoleWriteLine("Postpone connection by " + std::to_string(seconds) + " sec");
        const int64_t start = NowMs();
        const auto deadline =
            boost::chrono::steady_clock::now() + boost::chrono::milliseconds(seconds * _timings.backoffUnitMs);
        boost::unique_lock<boost::mutex> lock(_optionsMutex);
        // Only Stop signals this condition; a spurious wake-up waits on.
        while (!_stopRequested.load() && _connectCondition.wait_until(lock, deadline) != boost::cv_status::timeout) {
        }
        const int64_t elapsed = (NowMs() - start) / std::max<int64_t>(_timings.backoffUnitMs, 1);
        if (_stopRequested.load()) {
            LOG_TRACE << "DoConnectJob [Interrupted on " << elapsed << " second]";
            return;
        }
        if (g_debugLevel != 0) LOG_DEBUG << "DoConnectJob [Woke up on " << elapsed << " second]";
    }

    const ConnectionOptions options = GetOptions();
    const std::string where = options._host + ":" + std::to_string(options._port);
    if (_connectionLost.load() != 0) {
        LOG_TRACE << "Re-connecting to server " << where;
    } else {
        LOG_TRACE << "Connecting to server " << where;
        ConsoleWriteLine("Connecting to server " + where);
    }
    std::string answerText;
    int32_t status = 0;
    _cfapiConnection->Connect(answerText, status);
    CheckStop();

    if (_cfapiConnection->GetState() == CurlConnection::ReadyToSend) {
        _connectBackoff = 1;
        _connected.store(1);
        if (_connectionLost.exchange(0) != 0) {
            LOG_TRACE << "Connection successfully restored.";
        } else {
            LOG_TRACE << "Connection successfully established.";
            ConsoleWriteLine("Connection successfully established.");
        }
        return;
    }

    const std::string failed = "Failed to connect." + (answerText.empty() ? "" : " Error message: " + answerText);
    LOG_TRACE << ServerTextForLog(failed);
    ConsoleWriteLine(failed);
    if (status == 401) {
        if (_passwordRetries < kMaxPasswordRetries && _passwordAgain) {
            ++_passwordRetries;
            std::optional<std::string> password = _passwordAgain();
            // The main thread stops the run only at its next look at the interrupt, and the
            // login with the unanswered question's password would go out before that.
            if (!password) throw boost::thread_interrupted();
            CheckStop();
            {
                boost::lock_guard<boost::mutex> lock(_optionsMutex);
                _options._password = std::move(*password);
            }
            Reconnect();
            _connectBackoff = 1;
            return;
        }
        throw std::runtime_error("Unable to connect to server: invalid credentials.");
    }
    if (status == 404) {
        _versionNotSupported.store(1);
        throw std::runtime_error("Unexpected response code: 404 " + answerText);
    }
}
