// Writes the sign-in's region list: every region the phone-number library supports,
// named by Qt's English territory names, with its calling code and the national
// form of the library's example number, sorted by name. Run it when either library
// changes and check the result in:
//   build/auth-ui/generate-phone-regions auth-ui/Sources/Shared/PhoneRegions.json

#include "JSON/Coding.h"
#include "Shared/PhoneNumberLibrary.h"
#include "Shared/PhoneRegion.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSaveFile>

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cstdio>
#include <set>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: generate-phone-regions <output.json>\n");
        return 2;
    }

    std::set<std::string> supported;
    i18n::phonenumbers::PhoneNumberUtil::GetInstance()->GetSupportedRegions(&supported);

    QList<AuthUI::PhoneRegion> regions;
    for (const std::string& code : supported) {
        const QString region = QString::fromStdString(code);
        const QLocale::Territory territory = QLocale::codeToTerritory(region);
        const std::optional<int> countryCode = AuthUI::PhoneNumberLibrary::countryCode(region);
        if (territory == QLocale::AnyTerritory || !countryCode) {
            std::fprintf(stderr, "skipped %s: no territory name or calling code\n", code.c_str());
            continue;
        }
        regions.append({QLocale::territoryToString(territory), *countryCode, region,
                        AuthUI::PhoneNumberLibrary::exampleNationalNumber(region)});
    }
    std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });

    // One region per line keeps the checked-in file readable in diffs.
    QByteArray text = "[\n";
    for (qsizetype index = 0; index < regions.size(); ++index) {
        text += "  " + JSON::encode(regions[index]);
        text += index + 1 < regions.size() ? ",\n" : "\n";
    }
    text += "]\n";

    QSaveFile output(arguments[1]);
    if (!output.open(QIODevice::WriteOnly) || output.write(text) != text.size() || !output.commit()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(arguments[1]));
        return 1;
    }
    std::fprintf(stderr, "%lld regions\n", static_cast<long long>(regions.size()));
    return 0;
}
