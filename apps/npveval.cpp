// npveval: the state-space pipeline with the expected-NPV evaluation.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "combinations/combinations.h"
#include "driver/batch_loop.h"
#include "driver/run_settings.h"
#include "evaluation/early_start.h"
#include "evaluation/evaluation.h"
#include "evaluation/state_layout.h"
#include "base/console.h"
#include "base/version.h"
#include "report/policy_file.h"

// The memory check refuses what the evaluation cannot code.
static_assert(npv::kMaxPositions >= npv::kMaxCodableActivities);

namespace npv {

namespace {

// Leaves recordDecisions untouched: runEvaluationPhase sets it afterwards, because that choice
// needs the state counts.
EvaluationSettings evaluationSettings(const Run& run) {
    EvaluationSettings settings;
    settings.threads = runThreads(run.settings, true);
    settings.discountRate = run.settings.discountRate;
    settings.memoryLimitBytes = run.settings.memoryLimitBytes;
    settings.instanceNumber = run.instanceNumber;
    // Not when the console is the same terminal: the line would overwrite
    // the depth progress.
    settings.statusLine = isatty(STDERR_FILENO) != 0 && isatty(STDOUT_FILENO) == 0;
    return settings;
}


// With --policy: whether the instance's policy file stays within
// --policy-max (said on stderr when it does not).
bool policyWanted(const StateCounts& counts, const PtgNetwork& network, const Run& run) {
    // An empty directory means no policy was asked for, so nothing is computed or printed.
    if (run.settings.policyDir.empty()) return false;
    // The size follows from the counts alone, so the choice is made before the evaluation starts
    // and an oversized policy is never recorded.
    const uint64_t bytes =
        policyFileBytes(network.ptgCount(), counts.CombinationTotal, policyWidth(counts.MaxParallelActivities));
    // The limit is inclusive: a file of exactly policyMaxBytes is still written.
    if (bytes <= run.settings.policyMaxBytes) return true;
    std::fflush(Console);
    // The shift by 20 divides by 2^20 and drops any remainder, so a limit of 209715200 bytes
    // prints as 200.
    std::fprintf(stderr, "npveval: no policy file for instance %u: it would take %.1f MB, over --policy-max %llu MB\n",
                 static_cast<unsigned>(run.instanceNumber), static_cast<double>(bytes) / kBytesPerMB,
                 static_cast<unsigned long long>(run.settings.policyMaxBytes >> 20));
    return false;
}

// Uses up evaluation.decisions. A failed write is only reported on stderr; the run goes on and the
// evaluation's other results stay as they are.
void savePolicy(const ProjectInstance& instance, const PtgNetwork& network, const StateCounts& counts,
                Evaluation& evaluation, const Run& run) {
    // These are pointers, not copies, so the decisions have to stay in place until writePolicyFile
    // has returned.
    std::vector<const PtgDecisions*> pieces;
    // The width is derived from MaxParallelActivities just as in policyWanted, so the file matches
    // the size checked there.
    PolicyFile policy = policyOf(evaluation.decisions, network, policyWidth(counts.MaxParallelActivities), pieces);
    policy.instanceDigest = instance.FileDigest;
    policy.discountRate = run.settings.discountRate;
    policy.programVersion = programVersion();
    // With directory "out", instance 7 goes to out/Pat7.policy.
    const std::string path = run.settings.policyDir + "/Pat" + std::to_string(run.instanceNumber) + ".policy";
    const std::string failure = writePolicyFile(path, policy, pieces);
    // Comes before the test for failure, so the decisions are dropped whether or not the write
    // succeeded.
    evaluation.decisions.clear();
    if (failure.empty()) return;
    std::fflush(Console);
    std::fprintf(stderr, "npveval: the policy of instance %u could not be written to %s: %s\n",
                 static_cast<unsigned>(run.instanceNumber), path.c_str(), failure.c_str());
}

}  // namespace

// The exact early-start baseline, on its own tables under the limit.
void runBaselinePhase(const ProjectInstance& instance, const PtgNetwork& network, const Run& run,
                      BaselineRecord& r) {
    const EarlyStart es =
        evaluateEarlyStart(instance, network, run.settings.discountRate, run.settings.memoryLimitBytes);
    r.earlyStartShown = es.evaluated;
    r.npvEarlyStart = es.npv;
    r.seconds = es.seconds;
    // Set apart from earlyStartShown: the memory figure depends on the check being codable, the
    // NPV on the evaluation having run.
    r.memoryShown = es.check.codable;
    r.memoryMB = static_cast<double>(es.check.peakBytes) / kBytesPerMB;
}

// Counts first and evaluates only if admitted accepts the counts; otherwise the phase returns with
// its evaluation still empty.
EvaluationPhase runEvaluationPhase(const ProjectInstance& instance, const PtgNetwork& network, Run& run) {
    EvaluationPhase phase{countStates(instance, network, run.settings.memoryLimitBytes, &run.team,
                                           runThreads(run.settings, true)), {}};
    if (admitted(phase.counts, run)) {
        EvaluationSettings settings = evaluationSettings(run);
        // Has to precede evaluateExpectedNpv, which takes the settings; the same flag then decides
        // whether there are decisions to save.
        settings.recordDecisions = policyWanted(phase.counts, network, run);
        phase.evaluation = evaluateExpectedNpv(instance, network, phase.counts, settings, &run.team);
        if (settings.recordDecisions) savePolicy(instance, network, phase.counts, phase.evaluation, run);
    }
    return phase;
}

}  // namespace npv

// netprofile calls the same runBatch with its own name and false, and defines its own versions of
// the two phase functions above.
int main(int argc, char** argv) { return npv::runBatch(argc, argv, {"npveval", true}); }
