/*
 * Runs a project network through the phases in process: read it, build the action model, build the
 * PTG network, count states against the memory limit and, if that check passes, evaluate the NPV.
 * Each phase takes what the earlier ones built, so their order is fixed.
 */
#include "support/pipeline.h"

#include "actions/actions.h"
#include "combinations/combinations.h"
#include "evaluation/evaluation.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"

namespace npvtest {

PipelineResult runPipeline(const Network& net, int32_t memoryLimitMB, bool evaluate) {
    PipelineResult result;
    ConsoleCapture console;
    result.instance = instanceOf(net);
    result.actions = npv::buildActions(result.instance);
    result.network = npv::buildPtgNetwork(result.instance, result.actions);
    result.counts = npv::countStates(result.instance, result.network, npv::megabytesInBytes(memoryLimitMB));
    result.memoryFits = result.counts.fits() ? 1 : 0;
    // When this is skipped, npv keeps its initial 0, so memoryFits tells a skipped evaluation from
    // a true zero.
    if (evaluate && result.memoryFits == 1)
        result.npv = npv::evaluateExpectedNpv(result.instance, result.network, result.counts, npv::EvaluationSettings{}).npv;
    const auto& counts = result.network.PtgCountByDepth;
    for (size_t d = 0; d < counts.size(); ++d) {
        result.ptgs += counts[d];
        for (uint32_t k = 0; k < counts[d]; ++k) {
            result.combinations += result.counts.CombinationCount[d][k];
            result.links += result.network.linkCount(static_cast<uint32_t>(d), k);
        }
    }
    // Read while the capture is still alive; it ends when the function returns.
    result.console = console.text();
    return result;
}

}  // namespace npvtest
