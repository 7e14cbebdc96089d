#include "driver/batch.h"

namespace npv {

BatchState Batch;

}  // namespace npv
