/*
 * Uploads one prepared report: the body is deflated, given an SDK identification header and posted
 * synchronously to each configured endpoint in turn. Only an exact success answer marks the
 * records done, and the job is cleared afterwards either way.
 */
#include "analytics/UMANWorker.h"

#include <memory>
#include <optional>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

void UMANWorker::main() {
  // An empty body means nothing was prepared, and then the job is not cleared either.
  if (!json.empty()) postData();
}

bool UMANWorker::postData() {
  bool sent = false;
  for (const SettingKey* endpoint :
       {&kAnalyticsReportURLSetting, &kAnalyticsFallbackReportURLSetting}) {
    if (postDataToServer(Settings::value(*endpoint))) {
      sent = true;
      break;
    }
  }
  // Runs even when both endpoints failed; records that were not acknowledged stay on the pending
  // lists.
  MobClickInternal::clearJobData();
  return sent;
}

bool UMANWorker::postDataToServer(const std::string& url) {
  std::optional<Data> body = UMANUtil::deflatedData(Data(json.begin(), json.end()));
  std::shared_ptr<ASIHTTPRequest> request = MobClickInternal::formRequest(url);
  // A compression or request failure skips this endpoint without a log line.
  if (!body || !request) return false;
  request->addRequestHeader(
      "X-Uman-Sdk", UMANUtil::sdkTypeString() + "/" + UMANUtil::sdkVersionString() + " " +
                        UMANUtil::urlEncode(UMANUtil::appDisplayNameString()) + "/" +
                        UMANUtil::urlEncode(UMANUtil::appVersionString()) + " " +
                        UMANUtil::deviceModelString() + "/" + UMANUtil::osVersionString() + " " +
                        UMANUtil::md5Value(MobClick::appKey()));
  request->addRequestHeader("Content-encoding", "deflate");
  request->appendPostData(*body);
  request->startSynchronous();
  if (request->error()) {
    MobClick::umanLog("(Error   Applog) " + request->error()->localizedDescription());
    return false;
  }
  const std::string answer = request->responseString().value_or("");
  MobClick::umanLog("(Response Applog) " + answer);
  // Any answer but the exact success text, including a 200 with other content, counts as a
  // failure.
  if (answer != MobClickInternal::kSuccessText) return false;
  MobClickInternal::markJobDone();
  return true;
}

}  // namespace lumra
