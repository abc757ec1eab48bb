// Writes small geodata files for tests: a country database (MMDB) and a site
// list file (GeoSite.dat) in the formats the core reads.
//
//	geodata-fixture -out DIR -cn-ip 203.0.113.128/25 -cn-domain cn-site.example
//
// Every network given with -cn-ip is listed as country "cn"; every domain
// given with -cn-domain (and its subdomains) is in the site list "cn".
package main

import (
	"flag"
	"fmt"
	"net"
	"os"
	"path/filepath"
	"strings"

	"github.com/maxmind/mmdbwriter"
	"github.com/maxmind/mmdbwriter/mmdbtype"
	"github.com/metacubex/mihomo/component/geodata/router"
	"google.golang.org/protobuf/proto"
)

type list []string

func (l *list) String() string     { return strings.Join(*l, ",") }
func (l *list) Set(v string) error { *l = append(*l, v); return nil }

func main() {
	out := flag.String("out", ".", "folder to write Country.mmdb and GeoSite.dat into")
	var ips, domains list
	flag.Var(&ips, "cn-ip", "network listed as CN (repeatable)")
	flag.Var(&domains, "cn-domain", "domain listed as CN (repeatable)")
	flag.Parse()
	if err := writeMMDB(filepath.Join(*out, "Country.mmdb"), ips); err != nil {
		fail(err)
	}
	if err := writeGeoSite(filepath.Join(*out, "GeoSite.dat"), domains); err != nil {
		fail(err)
	}
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "geodata-fixture:", err)
	os.Exit(1)
}

// The "sing-geoip" form: each network maps to its lower-case country code.
func writeMMDB(path string, networks []string) error {
	tree, err := mmdbwriter.New(mmdbwriter.Options{DatabaseType: "sing-geoip", RecordSize: 24, IPVersion: 6, IncludeReservedNetworks: true})
	if err != nil {
		return err
	}
	for _, text := range networks {
		_, network, err := net.ParseCIDR(text)
		if err != nil {
			return err
		}
		if err := tree.Insert(network, mmdbtype.String("cn")); err != nil {
			return err
		}
	}
	f, err := os.Create(path)
	if err != nil {
		return err
	}
	if _, err := tree.WriteTo(f); err != nil {
		f.Close()
		return err
	}
	return f.Close()
}

func writeGeoSite(path string, domains []string) error {
	site := &router.GeoSite{CountryCode: "CN"}
	for _, d := range domains {
		site.Domain = append(site.Domain, &router.Domain{Type: router.Domain_Domain, Value: d})
	}
	data, err := proto.Marshal(&router.GeoSiteList{Entry: []*router.GeoSite{site}})
	if err != nil {
		return err
	}
	return os.WriteFile(path, data, 0o644)
}
