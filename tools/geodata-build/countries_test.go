package main

import (
	"strings"
	"testing"

	"go4.org/netipx"
)

func TestCountryNetworks(t *testing.T) {
	v4 := `# Generated: Thu, 25 Jun 2026 04:33:59 GMT
# License:   CC BY-SA 4.0
167772160,184549375,CN
184549376,184549887,??
184549888,184550143,CN
184550144,184550399,CN
3405803776,3405804031,CN
`
	v6 := "2002::,2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff,CN\n240e::,240e:ff:ffff:ffff:ffff:ffff:ffff:ffff,CN\n"
	builders := map[string]*netipx.IPSetBuilder{}
	h, err := readTorGeoIP(strings.NewReader(v4), false, builders)
	if err != nil {
		t.Fatal(err)
	}
	if h.generated.Format("2006-01-02 15:04") != "2026-06-25 04:33" || h.license != "CC BY-SA 4.0" {
		t.Errorf("header: %v %q", h.generated, h.license)
	}
	if _, err := readTorGeoIP(strings.NewReader(v6), true, builders); err != nil {
		t.Fatal(err)
	}
	networks, err := countryNetworks(builders)
	if err != nil {
		t.Fatal(err)
	}
	// 10.0.0.0/8 (private) and 203.0.113.0/24 (documentation) and 2002::/16
	// (6to4) are left out; 11.0.2.0/24 and 11.0.3.0/24 merge into one /23.
	var got []string
	for _, p := range networks["cn"] {
		got = append(got, p.String())
	}
	if strings.Join(got, " ") != "11.0.2.0/23 240e::/24" {
		t.Errorf("CN networks: %v", got)
	}

	for _, bad := range []string{
		"10,20,CN\n15,30,US\n", // overlapping
		"20,30,CN\n10,15,US\n", // out of order
		"10,5,CN\n",            // high below low
		"10,20\n",              // no country
		"# only a header\n",
	} {
		if _, err := readTorGeoIP(strings.NewReader(bad), false, map[string]*netipx.IPSetBuilder{}); err == nil {
			t.Errorf("%q: accepted", bad)
		}
	}
}
