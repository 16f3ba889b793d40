// The IP-to-country table ("ip4db.dat": sorted IPv4 ranges and two-letter codes)
// and the names of the codes, for the country a connecting client shows.
#include "server/sv_local.h"

#include <string.h>

namespace {

// Both members point to string literals, so a name handed out by SV_CountryName stays valid for
// the life of the program and must not be freed.
struct CountryRow {
    const char *code;
    const char *name;
};

// SV_CountryName scans these rows from the top, so it doesn't depend on their alphabetical order;
// if a code were listed twice, the first row would win. The "**" row can't be reached through the
// range table, because the loader accepts only the letters A to Z in a code.
const CountryRow countries[] = {
    {"**", "LAN"}, {"AD", "Andorra"}, {"AE", "United Arab Emirates"}, {"AF", "Afghanistan"},
    {"AG", "Antigua and Barbuda"}, {"AI", "Anguilla"}, {"AL", "Albania"}, {"AM", "Armenia"}, {"AO", "Angola"},
    {"AP", "Non-spec Asia Pas Location"}, {"AQ", "Antarctica"}, {"AR", "Argentina"}, {"AS", "American Samoa"},
    {"AT", "Austria"}, {"AU", "Australia"}, {"AW", "Aruba"}, {"AX", "Aland Islands"}, {"AZ", "Azerbaijan"},
    {"BA", "Bosnia and Herzegowina"}, {"BB", "Barbados"}, {"BD", "Bangladesh"}, {"BE", "Belgium"},
    {"BF", "Burkina Faso"}, {"BG", "Bulgaria"}, {"BH", "Bahrain"}, {"BI", "Burundi"}, {"BJ", "Benin"},
    {"BL", "Saint Barthelemy"}, {"BM", "Bermuda"}, {"BN", "Brunei"}, {"BO", "Bolivia"},
    {"BQ", "Bonaire, Sint Eustatius, and Saba"}, {"BR", "Brazil"}, {"BS", "Bahamas"}, {"BT", "Bhutan"},
    {"BV", "Bouvet Island"}, {"BW", "Botswana"}, {"BY", "Belarus"}, {"BZ", "Belize"}, {"CA", "Canada"},
    {"CC", "Cocos [Keeling] Islands"}, {"CD", "Congo"}, {"CF", "Central African Republic"},
    {"CG", "Republic of the Congo"}, {"CH", "Switzerland"}, {"CI", "Ivory Coast"}, {"CK", "Cook Islands"},
    {"CL", "Chile"}, {"CM", "Cameroon"}, {"CN", "China"}, {"CO", "Colombia"}, {"CR", "Costa Rica"}, {"CU", "Cuba"},
    {"CV", "Cape Verde"}, {"CW", "Curacao"}, {"CX", "Christmas Island"}, {"CY", "Cyprus"},
    {"CZ", "Czech Republic"}, {"DE", "Germany"}, {"DJ", "Djibouti"}, {"DK", "Denmark"}, {"DM", "Dominica"},
    {"DO", "Dominican Republic"}, {"DZ", "Algeria"}, {"EC", "Ecuador"}, {"EE", "Estonia"}, {"EG", "Egypt"},
    {"EH", "Western Sahara"}, {"ER", "Eritrea"}, {"ES", "Spain"}, {"ET", "Ethiopia"}, {"EU", "Europe"},
    {"FI", "Finland"}, {"FJ", "Fiji"}, {"FK", "Falkland Islands"}, {"FM", "Federated States of Micronesia"},
    {"FO", "Faroe Islands"}, {"FR", "France"}, {"GA", "Gabon"}, {"GB", "United Kingdom"}, {"GD", "Grenada"},
    {"GE", "Georgia"}, {"GF", "French Guiana"}, {"GG", "Guernsey"}, {"GH", "Ghana"}, {"GI", "Gibraltar"},
    {"GL", "Greenland"}, {"GM", "Gambia"}, {"GN", "Guinea"}, {"GP", "Guadeloupe"}, {"GQ", "Equatorial Guinea"},
    {"GR", "Greece"}, {"GS", "South Georgia and the South Sandwich Islands"}, {"GT", "Guatemala"}, {"GU", "Guam"},
    {"GW", "Guinea-Bissau"}, {"GY", "Guyana"}, {"HK", "Hong Kong"}, {"HM", "Heard Island and McDonald Islands"},
    {"HN", "Honduras"}, {"HR", "Croatia"}, {"HT", "Haiti"}, {"HU", "Hungary"}, {"ID", "Indonesia"},
    {"IE", "Ireland"}, {"IL", "Israel"}, {"IM", "Isle of Man"}, {"IN", "India"},
    {"IO", "British Indian Ocean Territory"}, {"IQ", "Iraq"}, {"IR", "Iran"}, {"IS", "Iceland"}, {"IT", "Italy"},
    {"JE", "Jersey"}, {"JM", "Jamaica"}, {"JO", "Jordan"}, {"JP", "Japan"}, {"KE", "Kenya"}, {"KG", "Kyrgyzstan"},
    {"KH", "Cambodia"}, {"KI", "Kiribati"}, {"KM", "Comoros"}, {"KN", "Saint Kitts and Nevis"},
    {"KP", "North Korea"}, {"KR", "South Korea"}, {"KW", "Kuwait"}, {"KY", "Cayman Islands"}, {"KZ", "Kazakhstan"},
    {"LA", "Lao People's Democratic Republic"}, {"LB", "Lebanon"}, {"LC", "Saint Lucia"}, {"LI", "Liechtenstein"},
    {"LK", "Sri Lanka"}, {"LR", "Liberia"}, {"LS", "Lesotho"}, {"LT", "Lithuania"}, {"LU", "Luxembourg"},
    {"LV", "Latvia"}, {"LY", "Libya"}, {"MA", "Morocco"}, {"MC", "Monaco"}, {"MD", "Republic of Moldova"},
    {"ME", "Montenegro"}, {"MF", "Saint Martin"}, {"MG", "Madagascar"}, {"MH", "Marshall Islands"},
    {"MK", "North Macedonia"}, {"ML", "Mali"}, {"MM", "Myanmar"}, {"MN", "Mongolia"}, {"MO", "Macau"},
    {"MP", "Northern Mariana Islands"}, {"MQ", "Martinique"}, {"MR", "Mauritania"}, {"MS", "Montserrat"},
    {"MT", "Malta"}, {"MU", "Mauritius"}, {"MV", "Maldives"}, {"MW", "Malawi"}, {"MX", "Mexico"},
    {"MY", "Malaysia"}, {"MZ", "Mozambique"}, {"NA", "Namibia"}, {"NC", "New Caledonia"}, {"NE", "Niger"},
    {"NF", "Norfolk Island"}, {"NG", "Nigeria"}, {"NI", "Nicaragua"}, {"NL", "Netherlands"}, {"NO", "Norway"},
    {"NP", "Nepal"}, {"NR", "Nauru"}, {"NU", "Niue"}, {"NZ", "New Zealand"}, {"OM", "Oman"}, {"PA", "Panama"},
    {"PE", "Peru"}, {"PF", "French Polynesia"}, {"PG", "Papua New Guinea"}, {"PH", "Philippines"},
    {"PK", "Pakistan"}, {"PL", "Poland"}, {"PM", "St. Pierre and Miquelon"}, {"PN", "Pitcairn Islands"},
    {"PR", "Puerto Rico"}, {"PS", "Palestine"}, {"PT", "Portugal"}, {"PW", "Palau"}, {"PY", "Paraguay"},
    {"QA", "Qatar"}, {"RE", "Reunion"}, {"RO", "Romania"}, {"RS", "Serbia"}, {"RU", "Russian Federation"},
    {"RW", "Rwanda"}, {"SA", "Saudi Arabia"}, {"SB", "Solomon Islands"}, {"SC", "Seychelles"}, {"SD", "Sudan"},
    {"SE", "Sweden"}, {"SG", "Singapore"}, {"SH", "Saint Helena"}, {"SI", "Slovenia"},
    {"SJ", "Svalbard and Jan Mayen"}, {"SK", "Slovakia"}, {"SL", "Sierra Leone"}, {"SM", "San Marino"},
    {"SN", "Senegal"}, {"SO", "Somalia"}, {"SR", "Suriname"}, {"SS", "South Sudan"},
    {"ST", "Sao Tome and Principe"}, {"SV", "El Salvador"}, {"SX", "Sint Maarten"}, {"SY", "Syrian Arab Republic"},
    {"SZ", "Swaziland"}, {"TC", "Turks and Caicos Islands"}, {"TD", "Chad"}, {"TF", "French Southern Territories"},
    {"TG", "Togo"}, {"TH", "Thailand"}, {"TJ", "Tajikistan"}, {"TK", "Tokelau"}, {"TL", "Timor-leste"},
    {"TM", "Turkmenistan"}, {"TN", "Tunisia"}, {"TO", "Tonga"}, {"TR", "Turkey"}, {"TT", "Trinidad and Tobago"},
    {"TV", "Tuvalu"}, {"TW", "Taiwan"}, {"TZ", "Tanzania"}, {"UA", "Ukraine"}, {"UG", "Uganda"},
    {"UM", "U.S. Minor Outlying Islands"}, {"US", "United States"}, {"UY", "Uruguay"}, {"UZ", "Uzbekistan"},
    {"VA", "Vatican City"}, {"VC", "Saint Vincent and The Grenadines"}, {"VE", "Venezuela"},
    {"VG", "British Virgin Islands"}, {"VI", "U.S. Virgin Islands"}, {"VN", "Vietnam"}, {"VU", "Vanuatu"},
    {"WF", "Wallis and Futuna Islands"}, {"WS", "Samoa"}, {"XK", "Kosovo"}, {"YE", "Yemen"}, {"YT", "Mayotte"},
    {"ZA", "South Africa"}, {"ZM", "Zambia"}, {"ZW", "Zimbabwe"},
};
// Stops the build when a row is added or lost without this number being changed along with it.
static_assert(sizeof(countries) / sizeof(countries[0]) == 253, "the country table");

// The file has no header, so its length alone gives the number of entries: 30 bytes are 3 entries,
// with the ranges in bytes 0 to 23 and the codes in bytes 24 to 29.
constexpr int IP4DB_ENTRY = 10;   // 8 bytes of range, 2 of code

// A non-null data pointer means that the entries passed the checks and that count is valid. After
// a failed read or a bad entry data stays null, and SV_CountryCode then gives an empty code.
struct CountryTable {
    int      loaded;    // the load was tried and is not tried again until shutdown
    int      count;
    uint8_t *data;      // the whole file: ranges, then codes
};
CountryTable ip4db;

// Puts the number together from its bytes, highest first, so the result doesn't depend on the
// machine's byte order and p needs no alignment: bytes 1, 2, 3, 4 give 0x01020304. Each byte is
// widened before the shift, because a byte of 128 or more shifted by 24 would not fit a signed
// int.
uint32_t ReadBig32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

}  // namespace

// Clears the loaded mark too, so the next SV_CountryCode reads the file again. Calling it twice in
// a row does nothing the second time.
void SV_FreeIP4DB(void) {
    if (ip4db.data)
        Z_Free(ip4db.data);
    memset(&ip4db, 0, sizeof(ip4db));
}

// Works on a local buffer and hands it to ip4db only after every entry has passed, so a lookup
// can't see a half-checked table.
void SV_LoadIP4DB(void) {
    const char *name = "ip4db.dat";
    FileHandle f = 0;
    int length = FS_SV_FOpenFileRead(name, &f);
    if (length <= 0) {
        if (f)
            FS_CloseFile(f);
        return;
    }
    if (length % IP4DB_ENTRY) {
        Com_DeveloperPrint("%s(%s): invalid file size %i\n", "SV_LoadIP4DB", name, length);
        FS_CloseFile(f);
        return;
    }
    // Stands after the length checks, so a file that can't be opened or has a bad length leaves an
    // earlier table in use. From here on the old table is gone, even if the new one turns out bad.
    SV_FreeIP4DB();
    uint8_t *data = (uint8_t *)Z_MallocGeneral(length);
    int read = FS_Read(data, length, f);
    FS_CloseFile(f);
    int n = length / IP4DB_ENTRY;
    // Must come after SV_FreeIP4DB, which would clear it, and before the checks below, so that a
    // short read or a bad entry isn't repeated at each lookup.
    ip4db.loaded = 1;
    if (read != length) {
        Z_Free(data);
        return;
    }
    for (int i = 0; i < n; i++) {
        uint32_t first = ReadBig32(data + 8 * i), last = ReadBig32(data + 8 * i + 4);
        // The codes begin after n ranges of 8 bytes. With n = 3, entry 1 has its range at byte 8
        // and its code at byte 24 + 2 = 26.
        const uint8_t *code = data + 8 * n + 2 * i;
        // A range of one address, where last equals first, is valid. A single bad entry rejects
        // the whole file.
        if (last < first || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z') {
            Com_Print("^3invalid ip4db entry #%i: range=[%08x..%08x], tld=%c%c\n", i, first, last, code[0], code[1]);
            Z_Free(data);
            return;
        }
    }
    ip4db.data = data;
    ip4db.count = n;
    Com_Print("ip4db: %i entries loaded\n", n);
}

// The code comes back empty for an address that isn't IPv4, when there is no table, and for an
// address that lies in no range; otherwise it is two letters and a terminator. The table is loaded
// on first use.
void SV_CountryCode(const NetAddress *address, char code[4]) {
    code[0] = '\0';
    if (address->type != NA_IP)
        return;
    if (!ip4db.loaded)
        SV_LoadIP4DB();
    if (!ip4db.data)
        return;
    // The address is read in the same byte order as the range bounds, so a plain unsigned
    // comparison is enough.
    uint32_t x = ReadBig32(address->ip);
    // Signed: hi becomes -1 below the first range.
    int lo = 0, hi = ip4db.count - 1;
    // A binary search, which needs ascending ranges that don't overlap. With 10..19, 30..39 and
    // 50..59, x = 35 hits at once at mid 1. For x = 25, mid 1 sets hi to 0, mid 0 sets lo to 1,
    // and the loop ends with the code still empty.
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const uint8_t *range = ip4db.data + 8 * mid;
        if (x < ReadBig32(range)) {
            hi = mid - 1;
        } else if (x <= ReadBig32(range + 4)) {
            const uint8_t *c = ip4db.data + 8 * ip4db.count + 2 * mid;
            code[0] = (char)c[0];
            code[1] = (char)c[1];
            code[2] = '\0';
            return;
        } else {
            lo = mid + 1;
        }
    }
}

// The code must be terminated and in capitals, since it is compared whole and with case. The
// result is never null: an empty code and an unlisted one both give the unknown text.
const char *SV_CountryName(const char *code) {
    if (!code[0])
        return "Unknown Location";
    for (const CountryRow &row : countries)
        if (!strcmp(row.code, code))
            return row.name;
    return "Unknown Location";
}
