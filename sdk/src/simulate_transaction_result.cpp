/*
 * Instantiates the wire reader for RpcSimulateTransactionResult in this translation unit.
 */
#include "sdk/simulate_transaction_result.hpp"

template struct sdk::wire::Reader<sdk::RpcSimulateTransactionResult>;
