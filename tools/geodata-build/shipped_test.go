package main

// Reads the built Country.mmdb and GeoSite.dat with the core's own rule code
// (the GEOIP and GEOSITE rules, their loaders and matchers) and checks real
// answers. REDA_GEODATA_DIR names the folder scripts/build-geodata.sh wrote.

import (
	"net/netip"
	"os"
	"path/filepath"
	"testing"

	"github.com/metacubex/mihomo/component/geodata"
	"github.com/metacubex/mihomo/component/mmdb"
	C "github.com/metacubex/mihomo/constant"
	"github.com/metacubex/mihomo/rules/common"
)

func TestShippedGeodata(t *testing.T) {
	dir := os.Getenv("REDA_GEODATA_DIR")
	if dir == "" {
		t.Skip("REDA_GEODATA_DIR is not set")
	}
	// The core replaces missing or unreadable files with downloaded ones; make
	// sure both are there and readable first, so it never tries.
	for _, name := range []string{"Country.mmdb", "GeoSite.dat"} {
		if st, err := os.Stat(filepath.Join(dir, name)); err != nil || st.Size() == 0 {
			t.Fatalf("%s: missing or empty (scripts/build-geodata.sh builds it)", name)
		}
	}
	if !mmdb.Verify(filepath.Join(dir, "Country.mmdb")) {
		t.Fatal("Country.mmdb: not a readable MMDB")
	}
	C.SetHomeDir(dir)
	if err := geodata.Verify(C.GeositeName); err != nil {
		t.Fatalf("GeoSite.dat: no readable list CN: %v", err)
	}

	geoip, err := common.NewGEOIP("CN", "DIRECT", false, true)
	if err != nil {
		t.Fatal(err)
	}
	for _, c := range []struct {
		ip string
		cn bool
	}{
		{"114.114.114.114", true},
		{"223.5.5.5", true},
		{"240e::1", true},
		{"8.8.8.8", false},
		{"1.1.1.1", false},
		{"2001:4860:4860::8888", false},
	} {
		if got := geoip.MatchIp(netip.MustParseAddr(c.ip)); got != c.cn {
			t.Errorf("GEOIP,CN on %s: %v, want %v", c.ip, got, c.cn)
		}
	}
	// Private and special ranges belong to no country.
	for _, ip := range []string{"10.1.2.3", "192.168.1.1", "100.64.0.1", "127.0.0.1", "224.0.0.1", "fd00::1", "fe80::1"} {
		if codes := mmdb.IPInstance().LookupCode(netip.MustParseAddr(ip).AsSlice()); len(codes) != 0 {
			t.Errorf("%s: listed as %v, want no country", ip, codes)
		}
	}
	if codes := mmdb.IPInstance().LookupCode(netip.MustParseAddr("8.8.8.8").AsSlice()); len(codes) != 1 || codes[0] != "us" {
		t.Errorf("8.8.8.8: listed as %v, want [us]", codes)
	}

	geosite, err := common.NewGEOSITE("cn", "DIRECT")
	if err != nil {
		t.Fatal(err)
	}
	for _, c := range []struct {
		domain string
		cn     bool
	}{
		{"baidu.com", true},
		{"www.qq.com", true},
		{"www.gov.cn", true},
		{"google.com", false},
		{"github.com", false},
		{"www.google.com.hk", false},
	} {
		if got := geosite.MatchDomain(c.domain); got != c.cn {
			t.Errorf("GEOSITE,CN on %s: %v, want %v", c.domain, got, c.cn)
		}
	}
}
