// Builds the geodata the packages ship into one folder:
//
//	geodata-build -geoip usr/share/tor/geoip -geoip6 usr/share/tor/geoip6 \
//	  -lists third_party/domain-list-community/data -out build/geodata
//
// writes Country.mmdb (every country's networks) and GeoSite.dat (the list
// "cn"). With -needed, it prints instead the domain list files that building
// the list reads, to copy them out of a full set of lists:
//
//	geodata-build -lists path/to/all/data -needed
package main

import (
	"flag"
	"fmt"
	"net/netip"
	"os"
	"path/filepath"
	"strings"

	"go4.org/netipx"
)

const siteList = "cn"

func main() {
	geoip := flag.String("geoip", "", "tor-geoipdb's IPv4 file")
	geoip6 := flag.String("geoip6", "", "tor-geoipdb's IPv6 file")
	lists := flag.String("lists", "", "folder of domain lists")
	out := flag.String("out", "", "folder to write Country.mmdb and GeoSite.dat into")
	needed := flag.Bool("needed", false, "print the domain list files the build reads, and stop")
	flag.Parse()

	if *lists == "" || (!*needed && (*geoip == "" || *geoip6 == "" || *out == "")) {
		flag.Usage()
		os.Exit(2)
	}
	all, err := loadDomainLists(*lists)
	if err != nil {
		fail(err)
	}
	if *needed {
		names, err := all.needed(siteList)
		if err != nil {
			fail(err)
		}
		fmt.Println(strings.Join(names, "\n"))
		return
	}

	rules, err := all.resolve(siteList)
	if err != nil {
		fail(err)
	}
	site, err := geoSite(strings.ToUpper(siteList), rules)
	if err != nil {
		fail(err)
	}

	builders := map[string]*netipx.IPSetBuilder{}
	header, err := readGeoIPFile(*geoip, false, builders)
	if err != nil {
		fail(err)
	}
	if _, err := readGeoIPFile(*geoip6, true, builders); err != nil {
		fail(err)
	}
	if header.generated.IsZero() {
		fail(fmt.Errorf("%s: no \"Generated:\" date in its header", *geoip))
	}
	networks, err := countryNetworks(builders)
	if err != nil {
		fail(err)
	}
	if len(networks["cn"]) == 0 {
		fail(fmt.Errorf("%s: no networks for CN", *geoip))
	}
	mmdb, err := countryMMDB(networks, header.generated.Unix(),
		"IPFire Location data ("+header.license+"), exported "+header.generated.Format("2006-01-02"))
	if err != nil {
		fail(err)
	}

	if err := os.MkdirAll(*out, 0o755); err != nil {
		fail(err)
	}
	if err := writeFileAtomic(filepath.Join(*out, "Country.mmdb"), mmdb); err != nil {
		fail(err)
	}
	if err := writeFileAtomic(filepath.Join(*out, "GeoSite.dat"), site); err != nil {
		fail(err)
	}
	v4, v6 := countFamilies(networks["cn"])
	fmt.Printf("Country.mmdb: %d bytes, %d countries, CN %d IPv4 and %d IPv6 networks, data of %s (%s)\n",
		len(mmdb), len(networks), v4, v6, header.generated.Format("2006-01-02"), header.license)
	fmt.Printf("GeoSite.dat: %d bytes, list %s with %d rules\n", len(site), strings.ToUpper(siteList), len(rules))
}

func readGeoIPFile(path string, v6 bool, into map[string]*netipx.IPSetBuilder) (geoipHeader, error) {
	f, err := os.Open(path)
	if err != nil {
		return geoipHeader{}, err
	}
	defer f.Close()
	h, err := readTorGeoIP(f, v6, into)
	if err != nil {
		return h, fmt.Errorf("%s: %w", path, err)
	}
	return h, nil
}

func countFamilies(prefixes []netip.Prefix) (v4, v6 int) {
	for _, p := range prefixes {
		if p.Addr().Is4() {
			v4++
		} else {
			v6++
		}
	}
	return v4, v6
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "geodata-build:", err)
	os.Exit(1)
}
