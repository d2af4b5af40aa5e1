/*
 * Maps error numbers to fixed English and simplified Chinese message texts by a linear search of
 * one constant table. SystemErrorMessage is the only entry point and keeps no state.
 */
#include "foundation/SystemMessages.h"

namespace veltrano {

namespace {

// One table row: the error number and its message in each language, each written without a
// trailing full stop or line break.
struct SystemMessage {
  uint32_t code;
  const char* english;
  const char* chinese;
};

// Searched front to back, so row order does not change results, but a duplicated code would only
// ever return its first row's texts. Codes not listed here have no message at all.
constexpr SystemMessage kMessages[] = {
    {2, "The system cannot find the file specified", "系统找不到指定的文件"},
    {3, "The system cannot find the path specified", "系统找不到指定的路径"},
    {5, "Access is denied", "拒绝访问"},
    {8, "Not enough memory resources are available to process this command",
     "存储空间不足，无法处理此命令"},
    {29, "The system cannot write to the specified device", "系统无法写入指定的设备"},
    {30, "The system cannot read from the specified device", "系统无法从指定的设备上读取"},
    {87, "The parameter is incorrect", "参数错误"},
    {112, "There is not enough space on the disk", "磁盘空间不足"},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no enabled "
     "devices associated with it",
     "无法启动服务，原因可能是已被禁用或与其相关联的设备没有启动"},
    {1060, "The specified service does not exist as an installed service", "指定的服务未安装"},
    {1062, "The service has not been started", "服务尚未启动"},
    {12002, "The operation timed out", "操作超时"},
    {12004, "An internal error occurred", "出现了内部错误"},
    {12005, "The URL is invalid", "URL 无效"},
    {12006, "The URL scheme could not be recognized or is not supported",
     "无法识别或不支持 URL 方案"},
    {12007, "The server name or address could not be resolved", "无法解析服务器名称或地址"},
    {12017, "The operation was canceled", "操作已取消"},
    {12029, "A connection with the server could not be established", "无法与服务器建立连接"},
    {12030, "The connection with the server was terminated abnormally", "与服务器的连接异常终止"},
    {12031, "The connection with the server was reset", "与服务器的连接已被重置"},
    {12037, "The server certificate's date is not valid", "服务器证书的日期无效"},
    {12038, "The server certificate's name does not match the server",
     "服务器证书的名称与服务器不符"},
    {12044, "The server is requesting client authentication", "服务器要求客户端身份验证"},
    {12045, "The certificate authority is invalid or incorrect", "证书颁发机构无效或不正确"},
    {12152, "The server returned an invalid or unrecognized response",
     "服务器返回的响应无效或无法识别"},
    {12157, "An error occurred in the secure channel support", "安全通道支持出现错误"},
    {12169, "The server certificate is not valid", "服务器证书无效"},
    {12170, "The server certificate has been revoked", "服务器证书已被吊销"},
};

}  // namespace

// Linear scan over the 28 rows; the chosen text is copied into a new std::string, and an unknown
// code gives an empty string whichever language is asked for.
std::string SystemErrorMessage(uint32_t code, bool chinese) {
  for (const SystemMessage& m : kMessages)
    if (m.code == code) return chinese ? m.chinese : m.english;
  return {};
}

}  // namespace veltrano
