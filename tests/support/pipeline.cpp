#include "support/pipeline.h"

#include "actions/actions.h"
#include "combinations/combinations.h"
#include "evaluation/evaluation.h"
#include "holders/holders.h"
#include "network/network.h"
#include "reader/instance.h"
#include "report/report.h"

namespace npvtest {

PipelineResult runPipeline(const Network& net, int32_t memoryLimitMB, bool evaluate) {
    PipelineResult result;
    ConsoleCapture console;
    loadNetwork(net);
    npv::Actions = npv::buildActions(npv::Instance);
    npv::Network = npv::buildPtgNetwork(npv::Instance, npv::Actions);
    npv::Combinations = npv::countStates(npv::Instance, npv::Network, memoryLimitMB);
    result.memoryFits = npv::Combinations.fits() ? 1 : 0;
    if (evaluate && result.memoryFits == 1) {
        npv::EvaluationSettings settings;
        settings.discountRate = npv::DiscountRate;
        result.npv = npv::evaluateExpectedNpv(npv::Instance, npv::Network, npv::Combinations, settings).npv;
    }
    const auto& counts = npv::Network.PtgCountByDepth;
    for (size_t d = 0; d < counts.size(); ++d) {
        result.ptgs += counts[d];
        for (uint32_t k = 0; k < counts[d]; ++k) {
            result.combinations += npv::Combinations.CombinationCount[d][k];
            result.links += npv::Network.PtgLinkCounts[d][k][0];
        }
    }
    result.console = console.text();
    return result;
}

}  // namespace npvtest
