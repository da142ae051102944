// A data-server RPC endpoint in a process of its own, for tests that let a
// server die under a call:  zrdata_server <socket>, or as an activation
// record starts a server:  zrdata_server -Embedding (the run folder's socket)
// Its GetCount answers 1, after 3 s when the data set is "slow"; every
// other method is the recording target's. Runs until killed.
#include <chrono>
#include <string>
#include <thread>

#include "ZRDataActivation.h"
#include "ZRDataServer.h"
#include "ZRDataTestSupport.h"

namespace {

struct Target : zr::test::EchoTarget {
  HRESULT GetCount(BSTR bstrDataSet, int32_t* pCount) override {
    if (ZRBstrView(bstrDataSet) == "slow") std::this_thread::sleep_for(std::chrono::seconds(3));
    if (pCount) *pCount = 1;
    return S_OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Target target;
  ZRDataServer server(target);
  std::string socket = std::string(argv[1]) == "-Embedding" ? ZRDataActivation::SocketPath() : argv[1];
  if (!server.Start(socket)) return 1;
  server.Wait(-1);
  return 0;
}
