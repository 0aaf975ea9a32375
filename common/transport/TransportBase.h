// The interface through which the importer hands its event queue to a transport and starts and
// stops delivery. A transport takes events from the queue, sends them and removes from the queue
// what the server has settled, counting ingested and dropped events in the run's EventStats.
//
// Contract: Configure before Start; Stop may be called in any state and more than once, and a
// destructor never throws. The display name is for diagnostics only.
//
// Adding one: derive from CFApiTransportBase (common/cfapi) for the ingestion API, which brings
// the connection, batching and batch-size adaptation, and supply the thread that drives it
// (ImporterApiTransport in importer/ is the one this program uses).
#pragma once

#include "common/utils/EventStats.h"

#include <memory>
#include <mutex>
#include <string>

class Config;
class EventQueueBase;

class TransportBase {
public:
    explicit TransportBase(std::shared_ptr<EventStats> stats) : _stats(std::move(stats)) {}
    virtual ~TransportBase() = default;
    TransportBase(const TransportBase&) = delete;
    TransportBase& operator=(const TransportBase&) = delete;

    virtual std::wstring GetType() const = 0;
    // Takes the connection settings from the "server" section of `config`.
    virtual bool Configure(const Config& config) = 0;
    // Starts draining `queue`, which must outlive the transport's Stop.
    virtual bool Start(EventQueueBase* queue) = 0;
    virtual bool Stop() = 0;
    // Adopts changed settings while running where the transport can; false when it cannot.
    virtual bool Reconfigure(const Config& config);
    virtual std::string GetHostname() const;

    void SetName(const std::wstring& name);
    std::wstring GetName() const;

protected:
    std::shared_ptr<EventStats> _stats;

private:
    mutable std::mutex _nameMutex;
    std::wstring _name;
};
