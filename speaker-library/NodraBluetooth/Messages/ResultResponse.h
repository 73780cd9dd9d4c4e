#pragma once

#include "NodraBluetooth/Messages/NodraBluetoothRequest.h"
#include "NodraBluetooth/Messages/ResultCode.h"
#include "ValueTypes/TextForm.h"

namespace NodraBluetooth::Messages {

// The answer that carries only a result code, to a request of type Request; the
// speaker announces it with that request's type text.
template <NodraBluetoothRequest Request>
struct ResultResponse {
    using Result = ResultCode;
    static constexpr const char* responseType = Request::requestType;
    static QString typeName()
    {
        return QStringLiteral("ResultResponse<%1>").arg(QLatin1String(Request::typeName));
    }

    Result result = Result::noError; // "res"

    static ResultResponse fromJSON(const JSON::Reader& reader)
    {
        return ResultResponse{reader.object().required<Result>("res")};
    }
    JSON::Value toJSON() const { return JSON::ObjectWriter().required("res", result).take(); }
    ResultResponse redacted() const { return *this; }
    QString description() const { return TextForm::Record("ResultResponse").field("result", result).text(); }
    bool operator==(const ResultResponse&) const = default;
};

} // namespace NodraBluetooth::Messages
