// SPDX-License-Identifier: MIT
#include "rbwriter/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "base/Utf8.h"

namespace quarvel::rbwriter {

namespace {

// Turns Unicode text into single bytes of one of three code pages, falling back on plain ASCII
// spellings where the page has no byte. The encoder's constructor builds a map from character to
// byte for the page's upper half; appending looks there first, then in the sorted table of Latin
// forms, and at last writes a question mark. UTF-8 input is decoded one character at a time and
// goes through the same steps. A character looked up in the map and not found raises a running
// count, which belongs to the encoder and is not reset between texts.
struct LatinForm {
  // The search key. LatinFormOf searches by halves and needs the keys in ascending order, so a new
  // entry goes in at its place by value and not at the end of the table; one out of order could
  // hide itself or its neighbours.
  char32_t c;
  // Plain ASCII, and possibly empty. An empty form means the character is left out of the text, as
  // with the zero-width space U+200B, while a character with no entry at all becomes a question
  // mark. New forms must stay ASCII, because Append copies their bytes straight out without
  // looking them up in the code page.
  const char* latin;
};

// Letters with accents lose them; ligatures, Greek and Cyrillic are spelt out
// in Latin letters; spaces and dashes the code pages lack become their ASCII
// kin. Sorted by character.
constexpr LatinForm kLatinForms[] = {
    {0x00A0, " "},    {0x00A2, "c"},   {0x00A3, "L"},    {0x00A5, "Y"},   {0x00A7, "S"},   {0x00A9, "(c)"},
    {0x00AA, "a"},    {0x00AB, "<<"},  {0x00AD, ""},     {0x00AE, "(R)"}, {0x00B0, "o"},   {0x00B2, "2"},
    {0x00B3, "3"},    {0x00B5, "m"},   {0x00B6, "P"},    {0x00B7, "."},   {0x00B9, "1"},   {0x00BA, "o"},
    {0x00BB, ">>"},   {0x00BC, "1/4"}, {0x00BD, "1/2"},  {0x00BE, "3/4"}, {0x00C0, "A"},   {0x00C1, "A"},
    {0x00C2, "A"},    {0x00C3, "A"},   {0x00C4, "A"},    {0x00C5, "A"},   {0x00C6, "AE"},  {0x00C7, "C"},
    {0x00C8, "E"},    {0x00C9, "E"},   {0x00CA, "E"},    {0x00CB, "E"},   {0x00CC, "I"},   {0x00CD, "I"},
    {0x00CE, "I"},    {0x00CF, "I"},   {0x00D0, "D"},    {0x00D1, "N"},   {0x00D2, "O"},   {0x00D3, "O"},
    {0x00D4, "O"},    {0x00D5, "O"},   {0x00D6, "O"},    {0x00D7, "x"},   {0x00D8, "O"},   {0x00D9, "U"},
    {0x00DA, "U"},    {0x00DB, "U"},   {0x00DC, "U"},    {0x00DD, "Y"},   {0x00DE, "Th"},  {0x00DF, "ss"},
    {0x00E0, "a"},    {0x00E1, "a"},   {0x00E2, "a"},    {0x00E3, "a"},   {0x00E4, "a"},   {0x00E5, "a"},
    {0x00E6, "ae"},   {0x00E7, "c"},   {0x00E8, "e"},    {0x00E9, "e"},   {0x00EA, "e"},   {0x00EB, "e"},
    {0x00EC, "i"},    {0x00ED, "i"},   {0x00EE, "i"},    {0x00EF, "i"},   {0x00F0, "d"},   {0x00F1, "n"},
    {0x00F2, "o"},    {0x00F3, "o"},   {0x00F4, "o"},    {0x00F5, "o"},   {0x00F6, "o"},   {0x00F7, ":"},
    {0x00F8, "o"},    {0x00F9, "u"},   {0x00FA, "u"},    {0x00FB, "u"},   {0x00FC, "u"},   {0x00FD, "y"},
    {0x00FE, "th"},   {0x00FF, "y"},   {0x0100, "A"},    {0x0101, "a"},   {0x0102, "A"},   {0x0103, "a"},
    {0x0104, "A"},    {0x0105, "a"},   {0x0106, "C"},    {0x0107, "c"},   {0x0108, "C"},   {0x0109, "c"},
    {0x010A, "C"},    {0x010B, "c"},   {0x010C, "C"},    {0x010D, "c"},   {0x010E, "D"},   {0x010F, "d"},
    {0x0110, "D"},    {0x0111, "d"},   {0x0112, "E"},    {0x0113, "e"},   {0x0114, "E"},   {0x0115, "e"},
    {0x0116, "E"},    {0x0117, "e"},   {0x0118, "E"},    {0x0119, "e"},   {0x011A, "E"},   {0x011B, "e"},
    {0x011C, "G"},    {0x011D, "g"},   {0x011E, "G"},    {0x011F, "g"},   {0x0120, "G"},   {0x0121, "g"},
    {0x0122, "G"},    {0x0123, "g"},   {0x0124, "H"},    {0x0125, "h"},   {0x0126, "H"},   {0x0127, "h"},
    {0x0128, "I"},    {0x0129, "i"},   {0x012A, "I"},    {0x012B, "i"},   {0x012C, "I"},   {0x012D, "i"},
    {0x012E, "I"},    {0x012F, "i"},   {0x0130, "I"},    {0x0131, "i"},   {0x0132, "IJ"},  {0x0133, "ij"},
    {0x0134, "J"},    {0x0135, "j"},   {0x0136, "K"},    {0x0137, "k"},   {0x0138, "q"},   {0x0139, "L"},
    {0x013A, "l"},    {0x013B, "L"},   {0x013C, "l"},    {0x013D, "L"},   {0x013E, "l"},   {0x013F, "L"},
    {0x0140, "l"},    {0x0141, "L"},   {0x0142, "l"},    {0x0143, "N"},   {0x0144, "n"},   {0x0145, "N"},
    {0x0146, "n"},    {0x0147, "N"},   {0x0148, "n"},    {0x0149, "'n"},  {0x014A, "N"},   {0x014B, "n"},
    {0x014C, "O"},    {0x014D, "o"},   {0x014E, "O"},    {0x014F, "o"},   {0x0150, "O"},   {0x0151, "o"},
    {0x0152, "OE"},   {0x0153, "oe"},  {0x0154, "R"},    {0x0155, "r"},   {0x0156, "R"},   {0x0157, "r"},
    {0x0158, "R"},    {0x0159, "r"},   {0x015A, "S"},    {0x015B, "s"},   {0x015C, "S"},   {0x015D, "s"},
    {0x015E, "S"},    {0x015F, "s"},   {0x0160, "S"},    {0x0161, "s"},   {0x0162, "T"},   {0x0163, "t"},
    {0x0164, "T"},    {0x0165, "t"},   {0x0166, "T"},    {0x0167, "t"},   {0x0168, "U"},   {0x0169, "u"},
    {0x016A, "U"},    {0x016B, "u"},   {0x016C, "U"},    {0x016D, "u"},   {0x016E, "U"},   {0x016F, "u"},
    {0x0170, "U"},    {0x0171, "u"},   {0x0172, "U"},    {0x0173, "u"},   {0x0174, "W"},   {0x0175, "w"},
    {0x0176, "Y"},    {0x0177, "y"},   {0x0178, "Y"},    {0x0179, "Z"},   {0x017A, "z"},   {0x017B, "Z"},
    {0x017C, "z"},    {0x017D, "Z"},   {0x017E, "z"},    {0x017F, "s"},   {0x0180, "b"},   {0x0181, "B"},
    {0x0189, "D"},    {0x018A, "D"},   {0x0191, "F"},    {0x0192, "f"},   {0x0197, "I"},   {0x019A, "l"},
    {0x01A0, "O"},    {0x01A1, "o"},   {0x01A9, "Sh"},   {0x01AF, "U"},   {0x01B0, "u"},   {0x01B7, "Zh"},
    {0x01C4, "DZ"},   {0x01C5, "Dz"},  {0x01C6, "dz"},   {0x01C7, "LJ"},  {0x01C8, "Lj"},  {0x01C9, "lj"},
    {0x01CA, "NJ"},   {0x01CB, "Nj"},  {0x01CC, "nj"},   {0x01CD, "A"},   {0x01CE, "a"},   {0x01CF, "I"},
    {0x01D0, "i"},    {0x01D1, "O"},   {0x01D2, "o"},    {0x01D3, "U"},   {0x01D4, "u"},   {0x01D5, "U"},
    {0x01D6, "u"},    {0x01D7, "U"},   {0x01D8, "u"},    {0x01D9, "U"},   {0x01DA, "u"},   {0x01DB, "U"},
    {0x01DC, "u"},    {0x01DE, "A"},   {0x01DF, "a"},    {0x01E0, "A"},   {0x01E1, "a"},   {0x01E6, "G"},
    {0x01E7, "g"},    {0x01E8, "K"},   {0x01E9, "k"},    {0x01EA, "O"},   {0x01EB, "o"},   {0x01EC, "O"},
    {0x01ED, "o"},    {0x01F0, "j"},   {0x01F1, "DZ"},   {0x01F2, "Dz"},  {0x01F3, "dz"},  {0x01F4, "G"},
    {0x01F5, "g"},    {0x01F8, "N"},   {0x01F9, "n"},    {0x01FA, "A"},   {0x01FB, "a"},   {0x0200, "A"},
    {0x0201, "a"},    {0x0202, "A"},   {0x0203, "a"},    {0x0204, "E"},   {0x0205, "e"},   {0x0206, "E"},
    {0x0207, "e"},    {0x0208, "I"},   {0x0209, "i"},    {0x020A, "I"},   {0x020B, "i"},   {0x020C, "O"},
    {0x020D, "o"},    {0x020E, "O"},   {0x020F, "o"},    {0x0210, "R"},   {0x0211, "r"},   {0x0212, "R"},
    {0x0213, "r"},    {0x0214, "U"},   {0x0215, "u"},    {0x0216, "U"},   {0x0217, "u"},   {0x0218, "S"},
    {0x0219, "s"},    {0x021A, "T"},   {0x021B, "t"},    {0x021E, "H"},   {0x021F, "h"},   {0x0226, "A"},
    {0x0227, "a"},    {0x0228, "E"},   {0x0229, "e"},    {0x022A, "O"},   {0x022B, "o"},   {0x022C, "O"},
    {0x022D, "o"},    {0x022E, "O"},   {0x022F, "o"},    {0x0230, "O"},   {0x0231, "o"},   {0x0232, "Y"},
    {0x0233, "y"},    {0x0237, "j"},   {0x0250, "a"},    {0x0254, "o"},   {0x0259, "e"},   {0x025B, "e"},
    {0x0268, "i"},    {0x0283, "sh"},  {0x0292, "zh"},   {0x02B9, "'"},   {0x02BB, "'"},   {0x02BC, "'"},
    {0x02C6, "^"},    {0x02C8, "'"},   {0x02CA, "'"},    {0x02CB, "`"},   {0x02DC, "~"},   {0x037E, ";"},
    {0x0386, "A"},    {0x0388, "E"},   {0x0389, "I"},    {0x038A, "I"},   {0x038C, "O"},   {0x038E, "Y"},
    {0x038F, "O"},    {0x0390, "i"},   {0x0391, "A"},    {0x0392, "V"},   {0x0393, "G"},   {0x0394, "D"},
    {0x0395, "E"},    {0x0396, "Z"},   {0x0397, "I"},    {0x0398, "Th"},  {0x0399, "I"},   {0x039A, "K"},
    {0x039B, "L"},    {0x039C, "M"},   {0x039D, "N"},    {0x039E, "X"},   {0x039F, "O"},   {0x03A0, "P"},
    {0x03A1, "R"},    {0x03A3, "S"},   {0x03A4, "T"},    {0x03A5, "Y"},   {0x03A6, "F"},   {0x03A7, "Ch"},
    {0x03A8, "Ps"},   {0x03A9, "O"},   {0x03AA, "I"},    {0x03AB, "Y"},   {0x03AC, "a"},   {0x03AD, "e"},
    {0x03AE, "i"},    {0x03AF, "i"},   {0x03B0, "y"},    {0x03B1, "a"},   {0x03B2, "v"},   {0x03B3, "g"},
    {0x03B4, "d"},    {0x03B5, "e"},   {0x03B6, "z"},    {0x03B7, "i"},   {0x03B8, "th"},  {0x03B9, "i"},
    {0x03BA, "k"},    {0x03BB, "l"},   {0x03BC, "m"},    {0x03BD, "n"},   {0x03BE, "x"},   {0x03BF, "o"},
    {0x03C0, "p"},    {0x03C1, "r"},   {0x03C2, "s"},    {0x03C3, "s"},   {0x03C4, "t"},   {0x03C5, "y"},
    {0x03C6, "f"},    {0x03C7, "ch"},  {0x03C8, "ps"},   {0x03C9, "o"},   {0x03CA, "i"},   {0x03CB, "y"},
    {0x03CC, "o"},    {0x03CD, "y"},   {0x03CE, "o"},    {0x03D0, "v"},   {0x03D1, "th"},  {0x03D2, "Y"},
    {0x03D3, "Y"},    {0x03D4, "Y"},   {0x03D5, "f"},    {0x03D6, "p"},   {0x03F0, "k"},   {0x03F1, "r"},
    {0x03F2, "s"},    {0x03F4, "Th"},  {0x03F5, "e"},    {0x03F9, "S"},   {0x0401, "Yo"},  {0x0403, "G"},
    {0x0404, "Ye"},   {0x0405, "Dz"},  {0x0406, "I"},    {0x0407, "Yi"},  {0x0408, "J"},   {0x0409, "Lj"},
    {0x040A, "Nj"},   {0x040B, "C"},   {0x040C, "K"},    {0x040E, "U"},   {0x040F, "Dz"},  {0x0410, "A"},
    {0x0411, "B"},    {0x0412, "V"},   {0x0413, "G"},    {0x0414, "D"},   {0x0415, "E"},   {0x0416, "Zh"},
    {0x0417, "Z"},    {0x0418, "I"},   {0x0419, "Y"},    {0x041A, "K"},   {0x041B, "L"},   {0x041C, "M"},
    {0x041D, "N"},    {0x041E, "O"},   {0x041F, "P"},    {0x0420, "R"},   {0x0421, "S"},   {0x0422, "T"},
    {0x0423, "U"},    {0x0424, "F"},   {0x0425, "Kh"},   {0x0426, "Ts"},  {0x0427, "Ch"},  {0x0428, "Sh"},
    {0x0429, "Shch"}, {0x042A, ""},    {0x042B, "Y"},    {0x042C, ""},    {0x042D, "E"},   {0x042E, "Yu"},
    {0x042F, "Ya"},   {0x0430, "a"},   {0x0431, "b"},    {0x0432, "v"},   {0x0433, "g"},   {0x0434, "d"},
    {0x0435, "e"},    {0x0436, "zh"},  {0x0437, "z"},    {0x0438, "i"},   {0x0439, "y"},   {0x043A, "k"},
    {0x043B, "l"},    {0x043C, "m"},   {0x043D, "n"},    {0x043E, "o"},   {0x043F, "p"},   {0x0440, "r"},
    {0x0441, "s"},    {0x0442, "t"},   {0x0443, "u"},    {0x0444, "f"},   {0x0445, "kh"},  {0x0446, "ts"},
    {0x0447, "ch"},   {0x0448, "sh"},  {0x0449, "shch"}, {0x044A, ""},    {0x044B, "y"},   {0x044C, ""},
    {0x044D, "e"},    {0x044E, "yu"},  {0x044F, "ya"},   {0x0451, "yo"},  {0x0453, "g"},   {0x0454, "ye"},
    {0x0455, "dz"},   {0x0456, "i"},   {0x0457, "yi"},   {0x0458, "j"},   {0x0459, "lj"},  {0x045A, "nj"},
    {0x045B, "c"},    {0x045C, "k"},   {0x045E, "u"},    {0x045F, "dz"},  {0x0490, "G"},   {0x0491, "g"},
    {0x1E00, "A"},    {0x1E01, "a"},   {0x1E02, "B"},    {0x1E03, "b"},   {0x1E04, "B"},   {0x1E05, "b"},
    {0x1E06, "B"},    {0x1E07, "b"},   {0x1E08, "C"},    {0x1E09, "c"},   {0x1E0A, "D"},   {0x1E0B, "d"},
    {0x1E0C, "D"},    {0x1E0D, "d"},   {0x1E0E, "D"},    {0x1E0F, "d"},   {0x1E10, "D"},   {0x1E11, "d"},
    {0x1E12, "D"},    {0x1E13, "d"},   {0x1E14, "E"},    {0x1E15, "e"},   {0x1E16, "E"},   {0x1E17, "e"},
    {0x1E18, "E"},    {0x1E19, "e"},   {0x1E1A, "E"},    {0x1E1B, "e"},   {0x1E1C, "E"},   {0x1E1D, "e"},
    {0x1E1E, "F"},    {0x1E1F, "f"},   {0x1E20, "G"},    {0x1E21, "g"},   {0x1E22, "H"},   {0x1E23, "h"},
    {0x1E24, "H"},    {0x1E25, "h"},   {0x1E26, "H"},    {0x1E27, "h"},   {0x1E28, "H"},   {0x1E29, "h"},
    {0x1E2A, "H"},    {0x1E2B, "h"},   {0x1E2C, "I"},    {0x1E2D, "i"},   {0x1E2E, "I"},   {0x1E2F, "i"},
    {0x1E30, "K"},    {0x1E31, "k"},   {0x1E32, "K"},    {0x1E33, "k"},   {0x1E34, "K"},   {0x1E35, "k"},
    {0x1E36, "L"},    {0x1E37, "l"},   {0x1E38, "L"},    {0x1E39, "l"},   {0x1E3A, "L"},   {0x1E3B, "l"},
    {0x1E3C, "L"},    {0x1E3D, "l"},   {0x1E3E, "M"},    {0x1E3F, "m"},   {0x1E40, "M"},   {0x1E41, "m"},
    {0x1E42, "M"},    {0x1E43, "m"},   {0x1E44, "N"},    {0x1E45, "n"},   {0x1E46, "N"},   {0x1E47, "n"},
    {0x1E48, "N"},    {0x1E49, "n"},   {0x1E4A, "N"},    {0x1E4B, "n"},   {0x1E4C, "O"},   {0x1E4D, "o"},
    {0x1E4E, "O"},    {0x1E4F, "o"},   {0x1E50, "O"},    {0x1E51, "o"},   {0x1E52, "O"},   {0x1E53, "o"},
    {0x1E54, "P"},    {0x1E55, "p"},   {0x1E56, "P"},    {0x1E57, "p"},   {0x1E58, "R"},   {0x1E59, "r"},
    {0x1E5A, "R"},    {0x1E5B, "r"},   {0x1E5C, "R"},    {0x1E5D, "r"},   {0x1E5E, "R"},   {0x1E5F, "r"},
    {0x1E60, "S"},    {0x1E61, "s"},   {0x1E62, "S"},    {0x1E63, "s"},   {0x1E64, "S"},   {0x1E65, "s"},
    {0x1E66, "S"},    {0x1E67, "s"},   {0x1E68, "S"},    {0x1E69, "s"},   {0x1E6A, "T"},   {0x1E6B, "t"},
    {0x1E6C, "T"},    {0x1E6D, "t"},   {0x1E6E, "T"},    {0x1E6F, "t"},   {0x1E70, "T"},   {0x1E71, "t"},
    {0x1E72, "U"},    {0x1E73, "u"},   {0x1E74, "U"},    {0x1E75, "u"},   {0x1E76, "U"},   {0x1E77, "u"},
    {0x1E78, "U"},    {0x1E79, "u"},   {0x1E7A, "U"},    {0x1E7B, "u"},   {0x1E7C, "V"},   {0x1E7D, "v"},
    {0x1E7E, "V"},    {0x1E7F, "v"},   {0x1E80, "W"},    {0x1E81, "w"},   {0x1E82, "W"},   {0x1E83, "w"},
    {0x1E84, "W"},    {0x1E85, "w"},   {0x1E86, "W"},    {0x1E87, "w"},   {0x1E88, "W"},   {0x1E89, "w"},
    {0x1E8A, "X"},    {0x1E8B, "x"},   {0x1E8C, "X"},    {0x1E8D, "x"},   {0x1E8E, "Y"},   {0x1E8F, "y"},
    {0x1E90, "Z"},    {0x1E91, "z"},   {0x1E92, "Z"},    {0x1E93, "z"},   {0x1E94, "Z"},   {0x1E95, "z"},
    {0x1E96, "h"},    {0x1E97, "t"},   {0x1E98, "w"},    {0x1E99, "y"},   {0x1E9B, "s"},   {0x1EA0, "A"},
    {0x1EA1, "a"},    {0x1EA2, "A"},   {0x1EA3, "a"},    {0x1EA4, "A"},   {0x1EA5, "a"},   {0x1EA6, "A"},
    {0x1EA7, "a"},    {0x1EA8, "A"},   {0x1EA9, "a"},    {0x1EAA, "A"},   {0x1EAB, "a"},   {0x1EAC, "A"},
    {0x1EAD, "a"},    {0x1EAE, "A"},   {0x1EAF, "a"},    {0x1EB0, "A"},   {0x1EB1, "a"},   {0x1EB2, "A"},
    {0x1EB3, "a"},    {0x1EB4, "A"},   {0x1EB5, "a"},    {0x1EB6, "A"},   {0x1EB7, "a"},   {0x1EB8, "E"},
    {0x1EB9, "e"},    {0x1EBA, "E"},   {0x1EBB, "e"},    {0x1EBC, "E"},   {0x1EBD, "e"},   {0x1EBE, "E"},
    {0x1EBF, "e"},    {0x1EC0, "E"},   {0x1EC1, "e"},    {0x1EC2, "E"},   {0x1EC3, "e"},   {0x1EC4, "E"},
    {0x1EC5, "e"},    {0x1EC6, "E"},   {0x1EC7, "e"},    {0x1EC8, "I"},   {0x1EC9, "i"},   {0x1ECA, "I"},
    {0x1ECB, "i"},    {0x1ECC, "O"},   {0x1ECD, "o"},    {0x1ECE, "O"},   {0x1ECF, "o"},   {0x1ED0, "O"},
    {0x1ED1, "o"},    {0x1ED2, "O"},   {0x1ED3, "o"},    {0x1ED4, "O"},   {0x1ED5, "o"},   {0x1ED6, "O"},
    {0x1ED7, "o"},    {0x1ED8, "O"},   {0x1ED9, "o"},    {0x1EDA, "O"},   {0x1EDB, "o"},   {0x1EDC, "O"},
    {0x1EDD, "o"},    {0x1EDE, "O"},   {0x1EDF, "o"},    {0x1EE0, "O"},   {0x1EE1, "o"},   {0x1EE2, "O"},
    {0x1EE3, "o"},    {0x1EE4, "U"},   {0x1EE5, "u"},    {0x1EE6, "U"},   {0x1EE7, "u"},   {0x1EE8, "U"},
    {0x1EE9, "u"},    {0x1EEA, "U"},   {0x1EEB, "u"},    {0x1EEC, "U"},   {0x1EED, "u"},   {0x1EEE, "U"},
    {0x1EEF, "u"},    {0x1EF0, "U"},   {0x1EF1, "u"},    {0x1EF2, "Y"},   {0x1EF3, "y"},   {0x1EF4, "Y"},
    {0x1EF5, "y"},    {0x1EF6, "Y"},   {0x1EF7, "y"},    {0x1EF8, "Y"},   {0x1EF9, "y"},   {0x1F00, "a"},
    {0x1F01, "a"},    {0x1F02, "a"},   {0x1F03, "a"},    {0x1F04, "a"},   {0x1F05, "a"},   {0x1F06, "a"},
    {0x1F07, "a"},    {0x1F08, "A"},   {0x1F09, "A"},    {0x1F0A, "A"},   {0x1F0B, "A"},   {0x1F0C, "A"},
    {0x1F0D, "A"},    {0x1F0E, "A"},   {0x1F0F, "A"},    {0x1F10, "e"},   {0x1F11, "e"},   {0x1F12, "e"},
    {0x1F13, "e"},    {0x1F14, "e"},   {0x1F15, "e"},    {0x1F18, "E"},   {0x1F19, "E"},   {0x1F1A, "E"},
    {0x1F1B, "E"},    {0x1F1C, "E"},   {0x1F1D, "E"},    {0x1F20, "i"},   {0x1F21, "i"},   {0x1F22, "i"},
    {0x1F23, "i"},    {0x1F24, "i"},   {0x1F25, "i"},    {0x1F26, "i"},   {0x1F27, "i"},   {0x1F28, "I"},
    {0x1F29, "I"},    {0x1F2A, "I"},   {0x1F2B, "I"},    {0x1F2C, "I"},   {0x1F2D, "I"},   {0x1F2E, "I"},
    {0x1F2F, "I"},    {0x1F30, "i"},   {0x1F31, "i"},    {0x1F32, "i"},   {0x1F33, "i"},   {0x1F34, "i"},
    {0x1F35, "i"},    {0x1F36, "i"},   {0x1F37, "i"},    {0x1F38, "I"},   {0x1F39, "I"},   {0x1F3A, "I"},
    {0x1F3B, "I"},    {0x1F3C, "I"},   {0x1F3D, "I"},    {0x1F3E, "I"},   {0x1F3F, "I"},   {0x1F40, "o"},
    {0x1F41, "o"},    {0x1F42, "o"},   {0x1F43, "o"},    {0x1F44, "o"},   {0x1F45, "o"},   {0x1F48, "O"},
    {0x1F49, "O"},    {0x1F4A, "O"},   {0x1F4B, "O"},    {0x1F4C, "O"},   {0x1F4D, "O"},   {0x1F50, "y"},
    {0x1F51, "y"},    {0x1F52, "y"},   {0x1F53, "y"},    {0x1F54, "y"},   {0x1F55, "y"},   {0x1F56, "y"},
    {0x1F57, "y"},    {0x1F59, "Y"},   {0x1F5B, "Y"},    {0x1F5D, "Y"},   {0x1F5F, "Y"},   {0x1F60, "o"},
    {0x1F61, "o"},    {0x1F62, "o"},   {0x1F63, "o"},    {0x1F64, "o"},   {0x1F65, "o"},   {0x1F66, "o"},
    {0x1F67, "o"},    {0x1F68, "O"},   {0x1F69, "O"},    {0x1F6A, "O"},   {0x1F6B, "O"},   {0x1F6C, "O"},
    {0x1F6D, "O"},    {0x1F6E, "O"},   {0x1F6F, "O"},    {0x1F70, "a"},   {0x1F71, "a"},   {0x1F72, "e"},
    {0x1F73, "e"},    {0x1F74, "i"},   {0x1F75, "i"},    {0x1F76, "i"},   {0x1F77, "i"},   {0x1F78, "o"},
    {0x1F79, "o"},    {0x1F7A, "y"},   {0x1F7B, "y"},    {0x1F7C, "o"},   {0x1F7D, "o"},   {0x1F80, "a"},
    {0x1F81, "a"},    {0x1F82, "a"},   {0x1F83, "a"},    {0x1F84, "a"},   {0x1F85, "a"},   {0x1F86, "a"},
    {0x1F87, "a"},    {0x1F88, "A"},   {0x1F89, "A"},    {0x1F8A, "A"},   {0x1F8B, "A"},   {0x1F8C, "A"},
    {0x1F8D, "A"},    {0x1F8E, "A"},   {0x1F8F, "A"},    {0x1F90, "i"},   {0x1F91, "i"},   {0x1F92, "i"},
    {0x1F93, "i"},    {0x1F94, "i"},   {0x1F95, "i"},    {0x1F96, "i"},   {0x1F97, "i"},   {0x1F98, "I"},
    {0x1F99, "I"},    {0x1F9A, "I"},   {0x1F9B, "I"},    {0x1F9C, "I"},   {0x1F9D, "I"},   {0x1F9E, "I"},
    {0x1F9F, "I"},    {0x1FA0, "o"},   {0x1FA1, "o"},    {0x1FA2, "o"},   {0x1FA3, "o"},   {0x1FA4, "o"},
    {0x1FA5, "o"},    {0x1FA6, "o"},   {0x1FA7, "o"},    {0x1FA8, "O"},   {0x1FA9, "O"},   {0x1FAA, "O"},
    {0x1FAB, "O"},    {0x1FAC, "O"},   {0x1FAD, "O"},    {0x1FAE, "O"},   {0x1FAF, "O"},   {0x1FB0, "a"},
    {0x1FB1, "a"},    {0x1FB2, "a"},   {0x1FB3, "a"},    {0x1FB4, "a"},   {0x1FB6, "a"},   {0x1FB7, "a"},
    {0x1FB8, "A"},    {0x1FB9, "A"},   {0x1FBA, "A"},    {0x1FBB, "A"},   {0x1FBC, "A"},   {0x1FBE, "i"},
    {0x1FC2, "i"},    {0x1FC3, "i"},   {0x1FC4, "i"},    {0x1FC6, "i"},   {0x1FC7, "i"},   {0x1FC8, "E"},
    {0x1FC9, "E"},    {0x1FCA, "I"},   {0x1FCB, "I"},    {0x1FCC, "I"},   {0x1FD0, "i"},   {0x1FD1, "i"},
    {0x1FD2, "i"},    {0x1FD3, "i"},   {0x1FD6, "i"},    {0x1FD7, "i"},   {0x1FD8, "I"},   {0x1FD9, "I"},
    {0x1FDA, "I"},    {0x1FDB, "I"},   {0x1FE0, "y"},    {0x1FE1, "y"},   {0x1FE2, "y"},   {0x1FE3, "y"},
    {0x1FE4, "r"},    {0x1FE5, "r"},   {0x1FE6, "y"},    {0x1FE7, "y"},   {0x1FE8, "Y"},   {0x1FE9, "Y"},
    {0x1FEA, "Y"},    {0x1FEB, "Y"},   {0x1FEC, "R"},    {0x1FEF, "`"},   {0x1FF2, "o"},   {0x1FF3, "o"},
    {0x1FF4, "o"},    {0x1FF6, "o"},   {0x1FF7, "o"},    {0x1FF8, "O"},   {0x1FF9, "O"},   {0x1FFA, "O"},
    {0x1FFB, "O"},    {0x1FFC, "O"},   {0x2002, " "},    {0x2003, " "},   {0x2004, " "},   {0x2005, " "},
    {0x2006, " "},    {0x2007, " "},   {0x2008, " "},    {0x2009, " "},   {0x200A, " "},   {0x200B, ""},
    {0x200C, ""},     {0x200D, ""},    {0x2010, "-"},    {0x2011, "-"},   {0x2012, "-"},   {0x2013, "-"},
    {0x2014, "--"},   {0x2015, "-"},   {0x2018, "'"},    {0x2019, "'"},   {0x201A, "'"},   {0x201B, "'"},
    {0x201C, "\""},   {0x201D, "\""},  {0x201E, "\""},   {0x201F, "\""},  {0x2020, "+"},   {0x2021, "++"},
    {0x2022, "*"},    {0x2023, ">"},   {0x2024, "."},    {0x2025, ".."},  {0x2026, "..."}, {0x2027, "."},
    {0x202F, " "},    {0x2030, "%o"},  {0x2032, "'"},    {0x2033, "\""},  {0x2039, "<"},   {0x203A, ">"},
    {0x2043, "-"},    {0x2044, "/"},   {0x2053, "~"},    {0x205F, " "},   {0x2060, ""},    {0x20AC, "EUR"},
    {0x2116, "No."},  {0x2122, "TM"},  {0x2190, "<-"},   {0x2191, "^"},   {0x2192, "->"},  {0x2193, "v"},
    {0x2194, "<->"},  {0x21A9, "<-"},  {0x21AA, "->"},   {0x21D0, "<="},  {0x21D2, "=>"},  {0x2212, "-"},
    {0x2215, "/"},    {0x2217, "*"},   {0x221E, "oo"},   {0x2248, "~"},   {0x2260, "!="},  {0x2264, "<="},
    {0x2265, ">="},   {0x25A0, "#"},   {0x25CB, "o"},    {0x25CF, "*"},   {0x2713, "v"},   {0x2717, "x"},
    {0x2E3A, "--"},   {0x2E3B, "---"}, {0x3000, " "},    {0xFB00, "ff"},  {0xFB01, "fi"},  {0xFB02, "fl"},
    {0xFB03, "ffi"},  {0xFB04, "ffl"}, {0xFB05, "st"},   {0xFB06, "st"},  {0xFE00, ""},    {0xFE01, ""},
    {0xFE02, ""},     {0xFE03, ""},    {0xFE04, ""},     {0xFE05, ""},    {0xFE06, ""},    {0xFE07, ""},
    {0xFE08, ""},     {0xFE09, ""},    {0xFE0A, ""},     {0xFE0B, ""},    {0xFE0C, ""},    {0xFE0D, ""},
    {0xFE0E, ""},     {0xFE0F, ""},    {0xFEFF, ""},
};

}  // namespace

// Searches the table without regard to any code page, so the caller tries the page's own byte
// first. An empty view and nullopt mean different things: the first says to write nothing, the
// second that no form is known. The view points at a string literal and stays valid for the whole
// run.
std::optional<std::string_view> LatinFormOf(char32_t c) {
  const auto* end = std::end(kLatinForms);
  // lower_bound gives the first entry whose character is not less than c, which need not be c
  // itself. For U+0182 it stops at U+0189, as the table goes straight from U+0181 to that entry.
  const auto* it =
      std::lower_bound(std::begin(kLatinForms), end, c, [](const LatinForm& f, char32_t v) { return f.c < v; });
  // The order of the two tests matters: for a character above the last key, U+FEFF, the search
  // gives end, which must not be read. The second test turns away a mere neighbour, so U+0182 gets
  // no form rather than the D of U+0189. An ASCII letter ends here as well, since the search for
  // it stops at the first entry, U+00A0.
  if (it == end || it->c != c) return std::nullopt;
  return std::string_view(it->latin);
}

// Compares whole names once they are in lower case, so "CP1251" and "cp1251" give the same page,
// while "utf-8" gives nothing. An unknown name is not an error here; the caller decides what
// follows from it.
std::optional<CodePage> CodePageNamed(std::string_view name) {
  const std::string lower = LowerAscii(name);
  if (lower == "windows-1252" || lower == "cp1252" || lower == "1252") return CodePage::Windows1252;
  if (lower == "windows-1251" || lower == "cp1251" || lower == "1251") return CodePage::Windows1251;
  // Latin-1 is kept apart from windows-1252 although the two agree from 0xA0 to 0xFF. Only
  // windows-1252 has printable characters between 0x80 and 0x9F, such as the euro sign at 0x80;
  // under Latin-1 that sign is spelt out as EUR.
  if (lower == "iso-8859-1" || lower == "latin1" || lower == "iso8859-1" || lower == "latin-1") return CodePage::Latin1;
  return std::nullopt;
}

// Each name returned here is one that CodePageNamed accepts, so a page can be written out by name
// and read back. Keep the two functions in step when a page is added. The result is a string
// literal and must not be freed.
const char* CodePageName(CodePage page) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a page is added.
  switch (page) {
    case CodePage::Windows1252:
      return "windows-1252";
    case CodePage::Windows1251:
      return "windows-1251";
    case CodePage::Latin1:
      return "iso-8859-1";
  }
  // Reached only when page holds a value that is none of the enumerators, which a cast can
  // produce. The result must still be a valid string, since the constructor joins it to its error
  // message.
  return "windows-1252";
}

// Builds the map by decoding backwards: the bytes from 0x80 to 0xFF are turned into their
// characters, and each character is stored with the byte it came from. The lower half is not
// stored, because Append writes ASCII as itself. The appending methods only read the map
// afterwards.
TextEncoder::TextEncoder(CodePage page) : page_(page) {
  // This page is filled from Cp1252ToUnicode and does not touch iconv, so the error for a missing
  // system table cannot arise for it. A new enumerator without a branch of its own would end up
  // with the ISO-8859-1 table below.
  if (page == CodePage::Windows1252) {
    // The counter is an int because an unsigned char could never reach 0x100 and the loop would
    // not end. A byte for which Cp1252ToUnicode gives no character gets no entry, so the encoder
    // never writes it.
    for (int b = 0x80; b < 0x100; ++b)
      if (const auto c = Cp1252ToUnicode(static_cast<unsigned char>(b))) upper_[*c] = static_cast<unsigned char>(b);
    return;
  }
  // The system's tables for the other code pages: each byte of the upper
  // half decoded once.
  const iconv_t cd = iconv_open("UTF-32LE", page == CodePage::Windows1251 ? "WINDOWS-1251" : "ISO-8859-1");
  // iconv_open reports failure with the value -1 cast to iconv_t, not with a null pointer. The
  // test must come before the loop, which needs an open descriptor, and at this point there is
  // nothing to close when it throws.
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw EQuarvelError(std::string("the system cannot write the code page ") + CodePageName(page),
                        ErrorCause::UnknownEncoding, ErrorSubject::Option);
  // The bytes are converted one by one so that a byte without a character costs only its own
  // entry. A single call for the whole range would stop at the first such byte.
  for (int b = 0x80; b < 0x100; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    // iconv moves both pointers on and lowers both counts as it works, so all four are set afresh
    // for each byte. The output has room for exactly one UTF-32 character.
    size_t inLeft = 1, outLeft = sizeof out;
    // Null arguments put the descriptor back into its initial state, so a byte that failed to
    // convert leaves nothing behind for the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // outLeft falls from 4 to 0 when one whole character has been written. After an error or a
    // shorter result the byte is passed over and gets no entry in the map.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) continue;
    // Puts the character together from its lowest byte up, which is why the conversion asks for
    // the LE form: its byte order is fixed and it carries no byte order mark. In windows-1251 the
    // byte 0xC0 gives 10 04 00 00, and 0x10 | 0x04 << 8 is U+0410. The last byte is widened first,
    // because shifting it by 24 as an int could reach the sign bit.
    const char32_t c = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    // ISO-8859-1 decodes the bytes 0x80 to 0x9F to C1 control characters. Keeping them out of the
    // map means no control character is written as a byte of the page, and U+0085 gets as far as
    // its own branch in Append.
    if (c >= 0xA0) upper_[c] = static_cast<unsigned char>(b);
  }
  // The map holds all that is needed from here on, so the descriptor is not kept and encoding
  // makes no iconv calls.
  iconv_close(cd);
}

// Tries the exact answers before the approximate ones and adds to out without clearing it. One
// call raises the count by at most one, however many bytes it writes: U+0429 is the single byte
// 0xD9 in windows-1251 and is not counted, but in windows-1252 it becomes the four letters Shch
// and counts once.
void TextEncoder::Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    // Carriage return is among the characters dropped, so a CR LF line end comes out as a line
    // feed alone. What is dropped here does not count as changed.
    if (c >= 0x20 || c == '\t' || c == '\n') out += static_cast<char>(c);
    return;
  }
  // These leave before the count is raised, so Changed() does not show them. U+0085 is let through
  // because it is written as three dots further down.
  if (c < 0xA0 && c != 0x85) return;  // C1 controls
  // The page's own byte goes before the Latin form, since the table also lists characters that a
  // page may have. U+00E9 stays the byte 0xE9 in windows-1252 and Latin-1, and only windows-1251,
  // which lacks it, gets a plain e.
  if (const auto it = upper_.find(c); it != upper_.end()) {
    out += static_cast<char>(it->second);
    return;
  }
  // From here on the character is not written as itself, whichever branch follows, so one
  // increment serves them all. An empty form counts too: U+200B adds one to the count and nothing
  // to out.
  ++changed_;
  // Handled apart because the table has no entry for U+0085, which would otherwise end as a
  // question mark. In windows-1252 the byte 0x85 is the ellipsis, which the three dots match.
  if (c == 0x85) {
    out += "...";
    return;
  }
  if (const auto latin = LatinFormOf(c)) {
    // A form may itself hold a character the code page has (a typographic
    // quote in Latin-1): spelt out once more in ASCII.
    for (char ch : *latin) out += ch;
    // Returns even when the form was empty, so a character such as the variation selector U+FE0F
    // vanishes and does not turn into a question mark.
    return;
  }
  // Left for characters with neither a byte nor a form, such as the Chinese U+4E2D, and for the
  // U+FFFD that AppendUtf8 passes on for malformed input.
  out += '?';
}

// Walks the text by byte position, and each pass moves on by at least one byte, so the loop ends
// on malformed input too. For the bytes 41 C3 A9 the first is copied as it is, then C3 A9 is
// decoded as U+00E9 with a length of 2 and handed to Append. Empty text adds nothing.
void TextEncoder::AppendUtf8(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    // A shortcut past the decoder for ASCII, with the same rule as the first branch of Append.
    // Change the two together, or a control character would be kept or dropped depending on which
    // method it came through.
    if (b < 0x80) {
      if (b >= 0x20 || b == '\t' || b == '\n') out += static_cast<char>(b);
      ++pos;
      continue;
    }
    const Utf8Char ch = DecodeUtf8At(text, pos);
    // A length of zero means that no valid character starts at this byte. Stepping on by one byte
    // only lets the next good character be found again: C3 followed by 41 comes out as ?A, with
    // one character counted as changed.
    if (ch.length == 0) {
      Append(out, 0xFFFD);
      ++pos;
      continue;
    }
    Append(out, ch.codePoint);
    pos += ch.length;
  }
}

}  // namespace quarvel::rbwriter
