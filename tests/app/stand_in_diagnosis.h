#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "app/diagnosis_report.h"
#include "diagnosis/findings.h"
#include "report/run_record.h"
#include "scripted_run.h"

// Fixed findings about whatever run it is given: behind one NAT with endpoint-independent
// mapping, so "中等" with advice. It can hold each diagnosis until the test lets it go.
class StandInDiagnosis {
public:
    // Entry returns a callable that keeps a copy of each RunRecord, counts it, waits at the gate
    // if one is set, then answers with FindingsFor. The copies are kept under the mutex, and
    // Records returns a copy under the same lock, so a test can read them while a diagnosis runs
    // on another thread. FindingsFor copies the record's log and checks and adds fixed findings.
    DiagnosisEntry Entry() {
        return [this](const RunRecord& record) {
            {
                std::lock_guard lock(mutex_);
                records_.push_back(record);
            }
            ++started_;
            // The gate is loaded once, so a HoldAt on another thread cannot change it between the
            // test and the call.
            if (Gate* gate = gate_; gate != nullptr)
                gate->Enter();
            return FindingsFor(record);
        };
    }

    // Static, so a test can build the expected findings for a record without an instance.
    static diagnosis::Findings FindingsFor(const RunRecord& record) {
        diagnosis::Findings findings;
        findings.log = record.log;
        for (const CheckRecord& check : record.checks)
            findings.checks.push_back({check.name, check.result, check.ok});
        findings.connected = true;
        findings.stunReached = true;
        findings.relayReached = true;
        findings.nat.mapping = diagnosis::NatBehaviour::EndpointIndependent;
        findings.nat.filtering = diagnosis::NatBehaviour::AddressAndPortDependent;
        findings.nat.mappedAddress = diagnosis::Endpoint{"198.51.100.20", 40123};
        findings.nat.upnpExternalAddress = "198.51.100.20";
        findings.nat.layers = 1;
        return findings;
    }

    void HoldAt(Gate* gate) { gate_ = gate; }
    int Started() const { return started_; }
    std::vector<RunRecord> Records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::atomic<Gate*> gate_{nullptr};
    std::atomic<int> started_{0};
    std::mutex mutex_;
    std::vector<RunRecord> records_;
};
