package main

import (
	"fmt"
	"strings"
	"testing"
)

func listsFrom(t *testing.T, texts map[string]string) domainLists {
	t.Helper()
	ls := domainLists{}
	for name, text := range texts {
		l, err := parseDomainList(name, strings.NewReader(text))
		if err != nil {
			t.Fatal(err)
		}
		ls[name] = l
	}
	return ls
}

func render(rules []rule) string {
	var out []string
	for _, r := range rules {
		s := r.kind + ":" + r.value
		for _, a := range r.attrs {
			s += " @" + a.key
			if a.valued {
				s += fmt.Sprintf("=%d", a.number)
			}
		}
		out = append(out, s)
	}
	return strings.Join(out, "; ")
}

func TestResolveDomainList(t *testing.T) {
	ls := listsFrom(t, map[string]string{
		"top": `# a list of lists
Example.COM      # bare form, any case
full:www.example.net @cn
include:middle
include:tagged @cn
include:mixed @-!cn
`,
		"middle":    "keyword:shop\nregexp:^img\\d+\\.Example\\.org$\ninclude:bottom\n",
		"bottom":    "domain:bottom.example @ads=2\nexample.com @cn\n",
		"tagged":    "a.example @cn\nb.example\ninclude:deeper\n",
		"deeper":    "c.example @cn\nd.example\n",
		"mixed":     "e.example @!cn\nf.example @cn\n",
		"elsewhere": "g.example &top @cn\nh.example\n",
	})
	got, err := ls.resolve("top")
	if err != nil {
		t.Fatal(err)
	}
	want := "domain:example.com @cn; full:www.example.net @cn; domain:g.example @cn; " +
		"keyword:shop; regexp:^img\\d+\\.Example\\.org$; domain:bottom.example @ads=2; " +
		"domain:a.example @cn; domain:c.example @cn; domain:f.example @cn"
	if render(got) != want {
		t.Errorf("resolved:\n got %s\nwant %s", render(got), want)
	}
	needed, err := ls.needed("top")
	if err != nil {
		t.Fatal(err)
	}
	if strings.Join(needed, " ") != "bottom deeper elsewhere middle mixed tagged top" {
		t.Errorf("needed: %v", needed)
	}
}

func TestDomainListErrors(t *testing.T) {
	for _, c := range []struct {
		lists map[string]string
		want  string
	}{
		{map[string]string{"a": "include:b\n", "b": "include:a\n"}, "include each other"},
		{map[string]string{"a": "include:missing\n"}, `no list "missing"`},
		{map[string]string{"a": "suffix:example.com\n"}, "unknown rule type"},
		{map[string]string{"a": "example.com cn\n"}, "bad rule suffix"},
		{map[string]string{"a": "include:b cn\n"}, "bad include filter"},
		{map[string]string{"a": "regexp:(\n"}, "bad regular expression"},
		{map[string]string{"a": "domain:exa mple.com\n"}, "bad rule suffix"},
		{map[string]string{"a": "domain:bad/name.com\n"}, "bad domain name"},
	} {
		ls := domainLists{}
		var err error
		for name, text := range c.lists {
			var l *domainList
			if l, err = parseDomainList(name, strings.NewReader(text)); err != nil {
				break
			}
			ls[name] = l
		}
		if err == nil {
			_, err = ls.resolve("a")
		}
		if err == nil || !strings.Contains(err.Error(), c.want) {
			t.Errorf("%v: error %v, want %q", c.lists, err, c.want)
		}
	}
}
