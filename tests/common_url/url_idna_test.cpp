// International host names: what libidn2 gives us, plus the lenient rules URL hosts use.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace corbelwick {
namespace {

struct HostCase {
    std::string_view input;
    std::string_view hostname;  // empty: the URL must fail
};
constexpr HostCase kHosts[] = {
    {"https://fa\xC3\x9F.ExAmPlE/", "xn--fa-hia.example"},
    {"https://\xE2\x98\x83.net/", "xn--n3h.net"},  // a symbol IDNA2008 alone would refuse
    {"https://\xF0\x9F\x92\xA9.la/", "xn--ls8h.la"},
    {"https://XN--N3H.net/", "xn--n3h.net"},
    {"https://xn--fa-hia.de/", "xn--fa-hia.de"},
    {"https://\xEF\xBC\xA7\xEF\xBD\x8F.com/", "go.com"},     // full-width letters
    {"https://www.foo\xE3\x80\x82" "bar.com/", "www.foo.bar.com"},  // ideographic full stop
    {"https://-\xE4\xBD\xA0\xE5\xA5\xBD-.com/", "xn-----1p3cp79a.com"},  // hyphens are allowed
    {"https://ab--\xE4\xBD\xA0\xE5\xA5\xBD.com/", "xn--ab---yo6ft94c.com"},
    {"https://a-b--c.com/", "a-b--c.com"},
    {"https://-x-.com/", "-x-.com"},
    {"https://a\xC2\xAD" "b.com/", "ab.com"},  // soft hyphen is ignored
    {"https://%E4%BD%A0%E5%A5%BD.com/", "xn--6qq79v.com"},
    // Deviation characters are kept beside symbols that only the mapping table allows.
    {"http://\xC3\x9F\xF0\x9F\x98\x80/", "xn--zca2967w"},
    {"http://stra\xC3\x9F" "e\xE2\x98\x95.de/", "xn--strae-oqa7977d.de"},
    {"http://\xC3\x9F-\xF0\x9F\x98\x80/", "xn----pfa28959a"},
    {"http://\xCF\x82\xE2\x98\x83/", "xn--3xa256o"},
    {"http://\xC3\x9F\xE2\x98\x83.xn--zca/", "xn--zca031q.xn--zca"},
    {"http://\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE2\x98\x83/", "xn--11b6iy14eoof"},  // ZWJ after a virama
    {"http://\xD8\xA8\xE2\x80\x8C\xD8\xA7/", "xn--mgbb899q"},  // ZWNJ between joining letters
    {"http://\xD8\xA8\xD9\x8B\xE2\x80\x8C\xD8\xA7/", "xn--mgbb9ho06i"},  // ... with a mark between
    {"http://a\xE2\x80\x8C\xE2\x98\x83/", ""},  // ZWNJ outside its context
    // Only a label's first code point may not be a combining mark.
    {"http://a-\xCC\x81" "b/", "xn--a-b-ldc"},
    {"http://-\xCC\x81/", "xn----xbb"},
    {"http://\xC3\x9F\xCC\x81/", "xn--zca60i"},
    {"http://a.\xCC\x81/", ""},
    {"https://xn--/", ""},
    {"https://xn--a.com/", ""},
    {"https://xn--abc-.com/", ""},   // decodes to plain ASCII
    {"https://xn--ls8h\xC3\xA9.com/", ""},
    {"https://\xEF\xBF\xBD.com/", ""},
    {"https://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", ""},  // full-width "%41"
    {"https://a\xE2\x80\x8D" "b.com/", ""},  // a joiner outside its context
    {"https://\xCC\x81x.com/", ""},          // a leading combining mark
};

TEST(UrlIdna, InternationalHosts) {
    for (auto const& c : kHosts) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        if (c.hostname.empty()) {
            EXPECT_FALSE(url) << url->href();
            continue;
        }
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->hostname(), c.hostname);
        EXPECT_EQ(url->host_kind(), HostKind::domain);
    }
}

// The bidi rule holds across the whole name once any label is right-to-left.
constexpr HostCase kBidiHosts[] = {
    {"https://\xD7\x90/", "xn--4db"},
    {"https://example.\xD7\x90/", "example.xn--4db"},
    {"https://\xD7\x90-1.com/", "xn---1-uld.com"},
    {"https://\xD7\x90\xD7\x91-\xD7\x92\xD7\x93/", "xn----zhcdff"},
    {"https://\xD7\x90\xD9\xA1/", "xn--4db40a"},
    {"https://0a.\xD7\x90/", ""},               // left-to-right label starting with a digit
    {"https://1.xn--4db/", ""},
    {"https://\xD7\x90" "a/", ""},              // left-to-right letter in a right-to-left label
    {"https://1\xD7\x90/", ""},
    {"https://\xD9\xA1\xD9\xA2.com/", ""},     // starts with an Arabic-Indic digit
    {"https://\xD7\x90" "1\xD9\xA1/", ""},    // European and Arabic-Indic digits mixed
    {"https://\xD7\x90-/", ""},                 // must end with a letter or digit
};

TEST(UrlIdna, BidiRuleAcrossLabels) {
    for (auto const& c : kBidiHosts) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        if (c.hostname.empty()) {
            ASSERT_FALSE(url) << url->href();
            EXPECT_EQ(url.error().message, url_error::kInvalidInternationalDomainName);
            continue;
        }
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->hostname(), c.hostname);
    }
}

TEST(UrlIdna, LabelsNeedNoDnsLength) {
    std::string name;
    for (int i = 0; i < 100; ++i)
        name += "\xC3\xA9";
    auto url = Url::parse("http://" + name + ".com/");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->hostname(), "xn--9ca" + std::string(99, 'a') + ".com");
}

TEST(UrlIdna, MappedNumbersBecomeIpv4) {
    auto url = Url::parse("http://\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBD\x83\xEF\xBC\x90\xEF\xBC\x8E"
                          "\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x95\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x91");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->hostname(), "192.168.0.1");
    EXPECT_EQ(url->host_kind(), HostKind::ipv4);
}

}  // namespace
}  // namespace corbelwick
