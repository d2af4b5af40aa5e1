// Lookups per second on an answer of the size the orchestrator sends to "/connect": every lookup
// rescans the text from its start, so fields near the end are the costly ones.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/JsonText.h"

namespace veltrano {
namespace {

// Places 64 routes and 18 process rules between the early fields and the late ones, so keys after
// the arrays sit far from the start of the text.
std::string ConnectAnswer() {
  std::string routes;
  for (int i = 0; i < 64; ++i) {
    if (!routes.empty()) routes += ',';
    routes += "\"10." + std::to_string(i) + ".0.0/16\"";
  }
  std::string processes;
  for (int i = 0; i < 18; ++i) {
    if (!processes.empty()) processes += ',';
    processes += R"({"processName":"agent)" + std::to_string(i) +
                 R"(.exe","required":true,"message":"Please start the endpoint agent )" +
                 std::to_string(i) + R"( before connecting"})";
  }
  std::string answer =
      R"({"code":0,"errorCode":0,"msg":"success","i18nKey":"","data":{"sessionId":)"
      R"("9f1c2e7a-4b1d-4c55-9a3e-2d7b8c0e6f11","connectionMode":0,"modeName":"NATIVE",)"
      R"("gateway":{"host":"gw-sh-01.orch.example.com","port":4433,"backup":)"
      R"({"host":"gw-bj-02.orch.example.com","port":4433}},"virtualIp":"100.64.12.34",)"
      R"("netmask":"255.255.255.0","dns":["100.64.0.53","100.64.0.54"],"dnsSuffix":)"
      R"("corp.example.com","mtu":1380,"heartbeatInterval":30,"idleTimeout":0,)"
      R"("routes":[)" +
      routes + R"(],"processRules":[)" + processes +
      R"(],"orchDomains":"orch.example.com,orch-backup.example.com","popRoutes":true,)"
      R"("whiteIpSet":["100.64.0.0","100.65.0.0"],"blackIpSet":[],"ipSetMode":1,)"
      R"("filterVersion":"20240611-0932","logoUrl":"https:\/\/cdn.orch.example.com\/logo\/1001.png",)"
      R"("notice":{"id":88,"title":"Maintenance","content":"The gateway in Shanghai restarts )"
      R"(on Sunday between 02:00 and 03:00.","level":1},"trafficLimit":0,)"
      R"("mobileTrafficDownloadUrl":"https:\/\/orch.example.com\/api\/mobile\/v1\/filter?)"
      R"(customerId=1001&sn=5CG1234XYZ"}})";
  return answer;
}

// Built on the first call and reused afterwards, so only that first call pays for ConnectAnswer.
const std::string& Answer() {
  static const std::string answer = ConnectAnswer();
  return answer;
}

// Called after the loop. It reports the answer's length as a counter and counts one item per
// lookup, which gives lookups per second.
void SetSize(benchmark::State& state) {
  state.counters["answer_bytes"] = static_cast<double>(Answer().size());
  state.SetItemsProcessed(state.iterations());
}

void BM_GetJsonStringNearEnd(benchmark::State& state) {
  for (auto _ : state) {
    // The last key in the answer, after both arrays.
    benchmark::DoNotOptimize(GetJsonString(Answer(), "mobileTrafficDownloadUrl"));
  }
  SetSize(state);
}
BENCHMARK(BM_GetJsonStringNearEnd);

void BM_GetJsonStringMissing(benchmark::State& state) {
  for (auto _ : state) {
    // "ipsecPassword" appears nowhere in the answer, so each call ends with the fallback "none".
    benchmark::DoNotOptimize(GetJsonString(Answer(), "ipsecPassword", "none"));
  }
  SetSize(state);
}
BENCHMARK(BM_GetJsonStringMissing);

void BM_GetJsonInt(benchmark::State& state) {
  for (auto _ : state) {
    // ipSetMode holds 1 and lies after the arrays; the default 99 would show up only if the key
    // went missing.
    benchmark::DoNotOptimize(GetJsonInt(Answer(), "ipSetMode", 99));
  }
  SetSize(state);
}
BENCHMARK(BM_GetJsonInt);

void BM_GetJsonObjectText(benchmark::State& state) {
  for (auto _ : state) {
    // The "data" object runs from near the start to the closing braces, so the text returned
    // covers almost the whole answer.
    benchmark::DoNotOptimize(GetJsonObjectText(Answer(), "data"));
  }
  SetSize(state);
}
BENCHMARK(BM_GetJsonObjectText);

void BM_GetJsonArrayText(benchmark::State& state) {
  for (auto _ : state) {
    // whiteIpSet is a short array of two addresses, placed after the routes and process rules.
    benchmark::DoNotOptimize(GetJsonArrayText(Answer(), "whiteIpSet"));
  }
  SetSize(state);
}
BENCHMARK(BM_GetJsonArrayText);

}  // namespace
}  // namespace veltrano
